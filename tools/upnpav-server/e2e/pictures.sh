#!/usr/bin/env bash
# ffprobe decodes every picture the server offers: each res with a
# resolution (the originals and the scaled copies) and each scaled
# albumArtURI of a photo at the size it names, and the album art of each
# track is the very picture embedded in it (as ffmpeg extracts it here).
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/lib.sh"
need ffprobe ffmpeg
need curl curl
need xmllint libxml2-utils

fail=
get() { curl -sS -f -m 10 -o "$2" "$1" || { echo "GET $1 failed"; fail=1; return 1; }; }
dimensions() { timeout -k 10 10 ffprobe -v error -show_entries stream=width,height -of csv=p=0:s=x "$1" </dev/null; }
# One line per item of a folder's listing.
items() { didl "$1" | sed 's/<item /\n<item /g' | grep '^<item '; }

pictures=0
while IFS= read -r item; do
    # "WxH URL" for each res with a resolution, and for each albumArtURI
    # that names a scaled size.
    while read -r size url; do
        pictures=$((pictures + 1))
        get "$url" "$E2E_TMP/picture" || continue
        got=$(dimensions "$E2E_TMP/picture")
        [ "$got" = "$size" ] || { echo "$url: decodes as '$got', its resolution is $size"; fail=1; }
    done < <(printf '%s\n' "$item" | grep -o '<res [^>]*resolution="[^"]*"[^>]*>[^<]*' |
                 sed -E 's|.*resolution="([^"]*)".*>(.*)|\1 \2|'
             printf '%s\n' "$item" | grep -o '<upnp:albumArtURI[^>]*>[^<]*/SCALEIMAGE/[^<]*' |
                 sed -E 's|.*>(.*/SCALEIMAGE/([0-9]+)/([0-9]+)/.*)|\2x\3 \1|')
done < <(items 0/Photos; items 0/Photos/Holiday)
[ "$pictures" -ge 20 ] || { echo "only $pictures pictures with a size in the Photos folders"; fail=1; }

arts=0
while IFS= read -r item; do
    track=$(url_file "$(printf '%s\n' "$item" | grep -o '<res [^>]*>[^<]*' | head -1 | sed 's/.*>//')")
    art=$(printf '%s\n' "$item" | grep -o '<upnp:albumArtURI[^>]*>[^<]*' | sed 's/.*>//')
    embedded=$E2E_TMP/embedded
    rm -f "$embedded"
    ffmpeg -nostdin -v error -i "$track" -map 0:v:0 -c copy -f image2 "$embedded" 2>/dev/null
    if [ ! -s "$embedded" ]; then
        [ -z "$art" ] || { echo "$track has no picture but the album art $art"; fail=1; }
        continue
    fi
    [ -n "$art" ] || { echo "$track has a picture and no albumArtURI"; fail=1; continue; }
    arts=$((arts + 1))
    get "$art" "$E2E_TMP/art" || continue
    cmp -s "$embedded" "$E2E_TMP/art" ||
        { echo "$art: $(wc -c <"$E2E_TMP/art") bytes ($(dimensions "$E2E_TMP/art")), not the" \
            "$(wc -c <"$embedded") bytes ($(dimensions "$embedded")) embedded in $track"; fail=1; }
    [ -n "$(dimensions "$E2E_TMP/art")" ] || { echo "$art does not decode"; fail=1; }
done < <(items 0/Music | grep audioItem; items "0/Music/Quiet Piano")
[ "$arts" -ge 3 ] || { echo "only $arts tracks with album art"; fail=1; }

[ -n "$fail" ] && exit 1
echo "$pictures pictures at their sizes, $arts album arts as embedded"
