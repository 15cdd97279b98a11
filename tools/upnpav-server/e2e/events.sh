#!/usr/bin/env bash
# gupnp-event-dumper subscribes to every service it discovers on the link;
# a file copied into a served folder must reach it as a new SystemUpdateID
# and a ContainerUpdateIDs naming that folder.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/lib.sh"
need gupnp-event-dumper gupnp-tools
need xmllint libxml2-utils

out=$E2E_TMP/events.txt
# It has no options: in this namespace it can only find our server.  Its
# messages (G_MESSAGES_DEBUG) tell when it listens to the variables.
G_MESSAGES_DEBUG=all timeout -k 10 300 stdbuf -oL gupnp-event-dumper >"$out" 2>&1 &
dumper=$!
trap 'kill $dumper 2>/dev/null' EXIT

# Lines are TIME|UDN|SERVICE_ID|VARIABLE|VALUE: the last value of VARIABLE
# printed after line FROM.
last() { awk -F'|' -v udn="$E2E_UDN" -v var="$1" -v from="$2" 'NR > from && $2 == udn &&
    $3 == "urn:upnp-org:serviceId:ContentDirectory" && $4 == var {v = $5; f = 1} END {if (f) print v; exit !f}' "$out"; }
fail_with() { echo "$*"; echo "--- gupnp-event-dumper printed:"; grep -v 'dconf\|GLib-GIO\|gssdp-client' "$out"; exit 1; }
system_update_id() {
    curl -sS -m 10 "$E2E_BASE/upnpav/control/ContentDirectory" -H 'Content-Type: text/xml; charset="utf-8"' \
        -H 'SOAPACTION: "urn:schemas-upnp-org:service:ContentDirectory:1#GetSystemUpdateID"' \
        --data-binary '<?xml version="1.0"?><s:Envelope xmlns:s="http://schemas.xmlsoap.org/soap/envelope/" s:encodingStyle="http://schemas.xmlsoap.org/soap/encoding/"><s:Body><u:GetSystemUpdateID xmlns:u="urn:schemas-upnp-org:service:ContentDirectory:1"/></s:Body></s:Envelope>' |
        xmllint --xpath 'string(//*[local-name()="Id"])' -
}

# It subscribes before it has read the service's description and listens to
# the variables only after, so the initial event may come while nobody
# listens: wait for both (the server logs the subscription with --debug).
listening() { grep -q "Subscribing to ContainerUpdateIDs" "$out" &&
    grep -q 'to urn:upnp-org:serviceId:ContentDirectory accepted' "$E2E_SERVER_LOG"; }
until_true 600 listening || fail_with "no subscription to the ContentDirectory"

# Every new file must raise SystemUpdateID.  Under load GUPnP sometimes
# drops the initial event of a subscription; the next event then looks
# missed to it, it subscribes anew and that event's ContainerUpdateIDs is
# lost to it.  So the folder must be named in one of up to three rounds.
folder="Music/Quiet Piano"
raised() { local v; v=$(last SystemUpdateID "$from") && [ "$v" -gt "$before" ]; }
names() { last ContainerUpdateIDs "$from" | grep -q "\(^\|,\)0/$folder,[0-9]"; }
named=
for round in 1 2 3; do
    before=$(system_update_id)
    [ -n "$before" ] || fail_with "GetSystemUpdateID answered no Id"
    from=$(wc -l <"$out")
    cp "$E2E_MEDIA/$folder/01 Morning.mp3" "$E2E_MEDIA/$folder/New $round.mp3"
    # A round whose events GUPnP lost to a subscription of its own in
    # progress ends with no value: the next round's change is told anew.
    until_true 300 raised || { echo "round $round: SystemUpdateID $before and no later value"; continue; }
    # Whole before grep: grep -q leaving early would fail the pipeline.
    listing=$(didl "0/$folder")
    grep -q "id=\"0/$folder/New $round.mp3\"" <<<"$listing" || fail_with "New $round.mp3 is not listed"
    # Both variables come in one message: a moment for the second line.
    if until_true 10 names; then named=$round; break; fi
done
[ -n "$named" ] || fail_with "no ContainerUpdateIDs named 0/$folder in three rounds"
echo "round $named: SystemUpdateID $before -> $(last SystemUpdateID "$from"); ContainerUpdateIDs $(last ContainerUpdateIDs "$from")"
