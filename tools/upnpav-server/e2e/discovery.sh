#!/usr/bin/env bash
# gssdp-discover (GUPnP's tools) finds the MediaServer, its root device and
# both services on the link, and sees the byebye of each when the server stops.
set -uo pipefail
. "$(dirname "$0")/lib.sh"
need gssdp-discover gupnp-tools
out=$E2E_TMP/discover.txt
timeout -k 10 40 gssdp-discover -i e2e1 -t ssdp:all -m all -n 30 >"$out" 2>&1 &
watcher=$!
trap 'kill $watcher 2>/dev/null' EXIT

uuid=$E2E_UDN
wanted=("$uuid::upnp:rootdevice" "$uuid::urn:schemas-upnp-org:device:MediaServer:1"
    "$uuid::urn:schemas-upnp-org:service:ContentDirectory:1"
    "$uuid::urn:schemas-upnp-org:service:ConnectionManager:1")
# Seen, in the block of one message: "resource available" then its USN line.
seen() { awk -v kind="$1" -v usn="$2" '/^resource /{k=$2} $1=="USN:" && $2==usn && k==kind {f=1} END{exit !f}' "$out"; }

all_seen() {
    local usn
    for usn in "${wanted[@]}"; do seen "$1" "$usn" || return 1; done
}

until_true 150 all_seen available
fail=
for usn in "${wanted[@]}"; do
    seen available "$usn" || { echo "not discovered: $usn"; fail=1; }
done
grep -q "Location: $E2E_DESC" "$out" || { echo "no announcement carries the location $E2E_DESC"; fail=1; }

kill -TERM "$E2E_SERVER_PID"
until_true 100 all_seen unavailable
for usn in "${wanted[@]}"; do
    seen unavailable "$usn" || { echo "no byebye seen for $usn"; fail=1; }
done
if [ -n "$fail" ]; then
    echo "--- gssdp-discover saw:"
    cat "$out"
    exit 1
fi
echo "discovered and said goodbye: ${#wanted[@]} USNs"
