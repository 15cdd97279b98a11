#!/usr/bin/env bash
# curl over the link: HEAD, single and suffix ranges and a range past the
# end of a track, HTTP/1.0 bodies and a kept-alive connection, and 404 (and not a byte) for whatever is not indexed or
# lies outside the served folder, however the path is written.  "prepare"
# (run before the first scan) puts a marked track outside the folder and
# symbolic links to it inside.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
marker=UPNPAV-E2E-OUTSIDE-FILE
if [ "${1:-}" = prepare ]; then
    mkdir -p "$E2E_TMP/outside"
    { cat "$E2E_MEDIA/Music/Quiet Piano/01 Morning.mp3"; echo "$marker"; } >"$E2E_TMP/outside/secret.mp3"
    ln -s "$E2E_TMP/outside/secret.mp3" "$E2E_MEDIA/Music/Out.mp3"
    exec ln -s "$E2E_TMP/outside" "$E2E_MEDIA/Linked"
fi
. "$here/lib.sh"
need curl curl
need xmllint libxml2-utils

fail=
check() { # check WHAT WANTED GOT
    [ "$2" = "$3" ] || { echo "$1: got '$3', wanted '$2'"; fail=1; }
}
# header NAME FILE: the value of a header in a dump of curl -D.
header() { awk -v name="$1" '{sub(/\r$/, "")}
    tolower(substr($0, 1, length(name) + 1)) == tolower(name) ":" {sub(/^[^:]*: */, ""); print}' "$2"; }

item=$(didl "0/Music/Quiet Piano" | sed 's/<item /\n<item /g' | grep '^<item id="0/Music/Quiet Piano/01 Morning.mp3"')
url=$(printf '%s\n' "$item" | grep -o '<res [^>]*>[^<]*' | head -1 | sed 's/.*>//')
info=$(printf '%s\n' "$item" | grep -o '<res protocolInfo="[^"]*"' | head -1 | sed 's/.*="//; s/"$//')
[ -n "$url" ] || { echo "no res for 01 Morning.mp3"; exit 1; }
file=$(url_file "$url")
size=$(stat -c %s "$file")
IFS=: read -r _ _ mime features <<<"$info"

# HEAD: the headers of the stream and nothing after them.
curl -sS -m 10 -I -o "$E2E_TMP/head" "$url" || fail=1
check "HEAD status" 200 "$(awk 'NR==1{print $2}' "$E2E_TMP/head")"
check "HEAD Content-Length" "$size" "$(header Content-Length "$E2E_TMP/head")"
check "HEAD Content-Type" "$mime" "$(header Content-Type "$E2E_TMP/head")"
check "HEAD contentFeatures.dlna.org" "$features" "$(header contentFeatures.dlna.org "$E2E_TMP/head")"
# curl never reads a body after HEAD: ask by hand whether one comes, over
# HTTP/1.1 and 1.0.
path=/${url#*://*/}
for version in 1.1 1.0; do
    timeout -k 10 10 bash -c 'exec 3<>/dev/tcp/$0/$1
        printf "HEAD %s HTTP/%s\r\nHost: %s\r\nConnection: close\r\n\r\n" "$2" "$3" "$0" >&3; cat <&3' \
        "$E2E_SERVER_IP" "$E2E_PORT" "$path" "$version" >"$E2E_TMP/raw-head"
    check "bytes after the headers of HEAD over HTTP/$version" 0 "$(sed '1,/^\r\{0,1\}$/d' "$E2E_TMP/raw-head" | wc -c)"
done

# HTTP/1.0: the bodies exactly, the track and the description alike.
description=http://$E2E_SERVER_IP:$E2E_PORT/description.xml
curl -sS -m 10 -o "$E2E_TMP/desc11" "$description" || fail=1
for target in "$url" "$description"; do
    want=$file
    [ "$target" = "$description" ] && want=$E2E_TMP/desc11
    curl -sS -m 10 -0 -o "$E2E_TMP/body10" "$target" && cmp -s "$want" "$E2E_TMP/body10" ||
        { echo "HTTP/1.0 GET $target: not the same bytes"; fail=1; }
done
# Kept alive: three requests, one connection.
connects=$(curl -sS -m 20 -o /dev/null -o /dev/null -o /dev/null -w '%{num_connects}' \
    "$url" "$description" "$url")
check "connections made for three requests" 100 "$connects"

# Ranges: RANGE STATUS CONTENT-RANGE FIRST-BYTE COUNT (of the file's bytes).
while read -r range status content_range first count; do
    curl -sS -m 10 -D "$E2E_TMP/h" -o "$E2E_TMP/body" -r "$range" "$url"
    check "Range $range: status" "$status" "$(awk 'NR==1{print $2}' "$E2E_TMP/h")"
    content_range=${content_range//_/ }
    got_range=$(header Content-Range "$E2E_TMP/h")
    check "Range $range: Content-Range" "$content_range" "$got_range"
    [ "$count" = - ] && continue
    tail -c +$((first + 1)) "$file" | head -c "$count" >"$E2E_TMP/want"
    cmp -s "$E2E_TMP/want" "$E2E_TMP/body" || { echo "Range $range: not bytes $first+$count of the file"; fail=1; }
done <<EOF_RANGES
10-19 206 bytes_10-19/$size 10 10
-5 206 bytes_$((size - 5))-$((size - 1))/$size $((size - 5)) 5
0- 206 bytes_0-$((size - 1))/$size 0 $size
$size- 416 bytes_*/$size - -
EOF_RANGES

# Nothing outside the index: each URL answers 404 with none of the outside
# file in the body.  TAB separates a case's name from its URL.
prefix=$(printf '%s' "$url" | sed -E 's|(/DLNA-[0-9]+-[0-9]+)/.*|\1|')
m=$E2E_MEDIA
while IFS=$'\t' read -r name target; do
    code=$(curl -sS -m 10 --path-as-is -o "$E2E_TMP/body" -w '%{http_code}' "$target")
    check "$name ($target)" 404 "$code"
    if grep -q -a -e "$marker" -e ID3 "$E2E_TMP/body"; then echo "$name: the body holds the file"; fail=1; fi
done <<EOF_CASES
not in the index	$prefix$m/Music/No%20Such.mp3
outside the folder	$prefix$E2E_TMP/outside/secret.mp3
a system file	$prefix/etc/passwd
the index's database	$prefix$E2E_STATE/media.db
raw ../	$prefix$m/Music/../../outside/secret.mp3
raw ../ above the root	$prefix/../../../..$E2E_TMP/outside/secret.mp3
%2e%2e	$prefix$m/Music/%2e%2e/%2e%2e/outside/secret.mp3
%2E%2E and %2F	$prefix$m/Music/%2E%2E%2F%2E%2E%2Foutside%2Fsecret.mp3
backslash	$prefix$m/Music/..\\..\\outside\\secret.mp3
%5c	$prefix$m/Music/..%5c..%5coutside%5csecret.mp3
a link to a file outside	$prefix$m/Music/Out.mp3
through a linked folder	$prefix$m/Linked/secret.mp3
EOF_CASES
# The control case: the track itself, whole.
curl -sS -m 10 -o "$E2E_TMP/body" "$url" && cmp -s "$file" "$E2E_TMP/body" || { echo "GET $url: not the file"; fail=1; }

[ -n "$fail" ] && exit 1
echo "HEAD, ranges and every refusal as they should be"
