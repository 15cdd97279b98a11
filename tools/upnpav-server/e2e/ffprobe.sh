#!/usr/bin/env bash
# ffprobe reads every video of the Videos folder over HTTP from its res URL
# and finds the duration and streams it finds in the local file.  An MP4
# whose index sits after 1.6 MB of frames ("prepare", run before the first
# scan, makes one) is read by seeking, so its Range requests must work.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
if [ "${1:-}" = prepare ]; then
    command -v ffmpeg >/dev/null || exit 0
    exec ffmpeg -nostdin -v error -stream_loop 150 -i "$E2E_MEDIA/Videos/Test Card.mp4" -map 0 -c copy \
        "$E2E_MEDIA/Videos/Index Last.mp4"
fi
. "$here/lib.sh"
need ffprobe ffmpeg
need xmllint libxml2-utils

# One line per stream (type:codec), then the duration.
probe() {
    timeout -k 10 30 ffprobe -v error -show_entries stream=codec_type,codec_name:format=duration \
        -of default=nw=1:nk=0 "$1" </dev/null
}
# duration=… lines of two probes within 0.1 s, everything else equal.
same_probe() {
    diff <(grep -v '^duration=' "$1") <(grep -v '^duration=' "$2") >/dev/null || return 1
    awk -F= 'NR==FNR && /^duration=/{a=$2} NR!=FNR && /^duration=/{b=$2}
        END{d=a-b; if (d<0) d=-d; exit !(a!="" && b!="" && d<=0.1)}' "$1" "$2"
}

# The answers to the requests ffprobe made from past the first byte.
seek_answers() { awk '/^Range: bytes=[1-9]/{r=1} r && sub(/.*http_code=/, ""){print; r=0}' "$1"; }

mapfile -t urls < <(res_urls 0/Videos)
[ "${#urls[@]}" -ge 3 ] || { echo "Videos lists ${#urls[@]} res URLs, wanted 3:"; didl 0/Videos; exit 1; }
fail=
seeking=
n=0
for url in "${urls[@]}"; do
    n=$((n + 1))
    file=$(url_file "$url")
    probe "$file" >"$E2E_TMP/local$n" || { echo "ffprobe cannot read the local $file"; fail=1; continue; }
    # At trace level ffprobe prints each HTTP request and its answer.
    timeout -k 10 30 ffprobe -v trace -show_entries stream=codec_type,codec_name:format=duration \
        -of default=nw=1:nk=0 "$url" </dev/null >"$E2E_TMP/remote$n" 2>"$E2E_TMP/log$n"
    if ! same_probe "$E2E_TMP/local$n" "$E2E_TMP/remote$n"; then
        echo "over HTTP, $url reads as:"; cat "$E2E_TMP/remote$n"
        echo "the local file as:"; cat "$E2E_TMP/local$n"
        tail -n 20 "$E2E_TMP/log$n"
        fail=1
    fi
    answers=$(seek_answers "$E2E_TMP/log$n")
    [ -n "$answers" ] && seeking="$seeking $(basename "$file")"
    case $url in *Index%20Last.mp4)
        if [ -z "$answers" ] || [ -n "$(grep -vx 206 <<<"$answers")" ]; then
            echo "$url: seeking requests answered '${answers//$'\n'/ }', wanted 206 each:"
            grep -A8 'request:' "$E2E_TMP/log$n"
            fail=1
        fi ;;
    esac
done
[ -n "$fail" ] && exit 1
echo "ffprobe read ${#urls[@]} videos over HTTP alike; seeking in:$seeking"
