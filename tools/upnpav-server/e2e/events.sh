#!/usr/bin/env bash
# gupnp-event-dumper subscribes to every service it discovers on the link;
# a file copied into a served folder must reach it as a new SystemUpdateID
# and a ContainerUpdateIDs naming that folder.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/lib.sh"
need gupnp-event-dumper gupnp-tools

out=$E2E_TMP/events.txt
# It has no options: in this namespace it can only find our server.
timeout 40 stdbuf -oL gupnp-event-dumper >"$out" 2>&1 &
dumper=$!
trap 'kill $dumper 2>/dev/null' EXIT

# Lines are TIME|UDN|SERVICE_ID|VARIABLE|VALUE; the last value of one.
last() { awk -F'|' -v udn="$E2E_UDN" -v var="$1" \
    '$2==udn && $3=="urn:upnp-org:serviceId:ContentDirectory" && $4==var {v=$5; f=1} END{if (f) print v; exit !f}' "$out"; }
fail_with() { echo "$*"; echo "--- gupnp-event-dumper printed:"; cat "$out"; exit 1; }

# The initial event of the subscription.
until_true 150 last SystemUpdateID >/dev/null || fail_with "no initial SystemUpdateID event"
before=$(last SystemUpdateID)
cp "$E2E_MEDIA/Music/Quiet Piano/01 Morning.mp3" "$E2E_MEDIA/Music/Quiet Piano/03 Night.mp3"

changed() { local v; v=$(last SystemUpdateID) && [ "$v" -gt "$before" ] &&
    last ContainerUpdateIDs | grep -q '\(^\|,\)0/Music/Quiet Piano,[0-9]'; }
until_true 150 changed || fail_with "SystemUpdateID $before: no later value with the folder in ContainerUpdateIDs"
didl "0/Music/Quiet Piano" | grep -q 'id="0/Music/Quiet Piano/03 Night.mp3"' ||
    fail_with "the new file is not in the folder's listing"
echo "SystemUpdateID $before -> $(last SystemUpdateID); ContainerUpdateIDs $(last ContainerUpdateIDs)"
