#!/usr/bin/env bash
# The status page in a real browser (headless Chromium) over the link: it
# renders, its DOM holds the counts that Search over ContentDirectory
# finds, a hostile user agent is text in it and no element of script, and
# it is drawn as a TV and a phone see it.
#   status_page.sh OUT_DIR: the screenshots go there (status-page-tv.png,
#   status-page-phone.png).
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/lib.sh"
out=${1:?OUT_DIR}
browser=$(command -v chromium || command -v chromium-browser) || skip "needs chromium (chromium)"
need xmllint libxml2-utils
need curl curl

fail=
check() { # check WHAT WANTED GOT
    [ "$2" = "$3" ] || { echo "$1: got '$3', wanted '$2'"; fail=1; }
}

# total CLASS: how many items of the class Search finds below the root.
total() {
    curl -sS -m 10 "$E2E_BASE/upnpav/control/ContentDirectory" \
        -H 'Content-Type: text/xml; charset="utf-8"' \
        -H 'SOAPACTION: "urn:schemas-upnp-org:service:ContentDirectory:1#Search"' \
        --data-binary "<?xml version=\"1.0\"?><s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><s:Body><u:Search xmlns:u=\"urn:schemas-upnp-org:service:ContentDirectory:1\"><ContainerID>0</ContainerID><SearchCriteria>upnp:class derivedfrom &quot;$1&quot;</SearchCriteria><Filter>*</Filter><StartingIndex>0</StartingIndex><RequestedCount>1</RequestedCount><SortCriteria></SortCriteria></u:Search></s:Body></s:Envelope>" |
        xmllint --xpath 'string(//*[local-name()="TotalMatches"])' -
}

# The browser as root has no sandbox to drop into; a profile of its own,
# no first-run work, and a bound on each run.
agent='Mozilla/5.0 (SMART-TV; Linux; Tizen 6.0) <script>document.title="owned"</script>'
flags=(--headless --disable-gpu --hide-scrollbars --no-first-run --no-default-browser-check
       --disable-extensions --disable-background-networking --disable-dev-shm-usage
       --user-data-dir="$E2E_TMP/chromium" "--user-agent=$agent")
[ "$(id -u)" -eq 0 ] && flags+=(--no-sandbox)
browse_page() { HOME=$E2E_TMP timeout 90 "$browser" "${flags[@]}" "$@" "$E2E_BASE/" 2>>"$E2E_TMP/chromium.err"; }

browse_page --dump-dom >"$E2E_TMP/dom.html"
[ -s "$E2E_TMP/dom.html" ] || { echo "no DOM from chromium:"; tail -20 "$E2E_TMP/chromium.err"; exit 1; }
dom() { xmllint --html --xpath "$1" "$E2E_TMP/dom.html" 2>/dev/null; }
number() { dom "string(//*[@id='$1'])" | tr -d ', '; }

for kind in tracks:audioItem videos:videoItem photos:imageItem; do
    id=${kind%%:*}
    want=$(total "object.item.${kind#*:}")
    # The sample folder has some of each: an empty answer is no count.
    [ "${want:-0}" -gt 0 ] 2>/dev/null || { echo "Search found no $id: '$want'"; fail=1; }
    check "$id" "$want" "$(number "$id")"
    echo "$id: $want"
done
check "name" "upnpav e2e" "$(dom "string(//h1[@id='name'])")"
check "scan" "Up to date" "$(dom "string(//*[@id='scan']/p[1])")"
check "media folder" "$(realpath "$E2E_MEDIA")" "$(dom "string(//*[@id='folders']/li[1])")"
check "interface" "e2e0" "$(dom "string(//*[@id='served']/dd[1])")"
check "address" "$E2E_SERVER_IP" "$(dom "string(//*[@id='served']/dd[2])")"
# The browser is the client seen last, its user agent as text.
check "last client" "$E2E_CLIENT_IP" "$(dom "string(//table[@id='clients']/tbody/tr[1]/td[1])")"
check "its user agent" "$agent" "$(dom "string(//table[@id='clients']/tbody/tr[1]/td[3])")"
check "script elements" 0 "$(dom "count(//script)")"
check "title" "upnpav e2e – upnpav-server" "$(dom "string(//title)")"

# As a TV shows it and as a phone does: PNG files of the window's size.
mkdir -p "$out"
for shot in tv:1920,1080 phone:412,915; do
    name=${shot%%:*} size=${shot#*:}
    png=$out/status-page-$name.png
    rm -f "$png"
    browse_page --window-size="$size" --screenshot="$png" >/dev/null
    if [ ! -s "$png" ]; then
        echo "no screenshot for the $name:"; tail -20 "$E2E_TMP/chromium.err"; fail=1; continue
    fi
    check "$name screenshot is a PNG" 89504e47 "$(od -An -tx1 -N4 "$png" | tr -d ' \n')"
    width=$(od -An -tu1 -j16 -N4 "$png" | awk '{print $1 * 16777216 + $2 * 65536 + $3 * 256 + $4}')
    check "$name screenshot's width" "${size%,*}" "$width"
    echo "screenshot: $png"
done
[ -z "$fail" ]
