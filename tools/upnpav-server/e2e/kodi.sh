#!/usr/bin/env bash
# Kodi (Debian's kodi) in front of the server, headless on Xvfb in the
# clients' namespace, driven through its JSON-RPC over HTTP on loopback: its
# UPnP client finds the server, lists the tree with titles and durations,
# and plays a track and a video to their end.
set -uo pipefail
. "$(dirname "$0")/lib.sh"
need kodi kodi
need Xvfb xvfb
need curl curl
need jq jq

home=$E2E_TMP/kodi
mkdir -p "$home/.kodi/userdata" || exit 1
log=$home/.kodi/temp/kodi.log
# The web server for JSON-RPC (on loopback: the namespace has no other
# client), the UPnP client and nothing else of the network services; no
# add-on updates from the net, no questions at the first start.
cat >"$home/.kodi/userdata/guisettings.xml" <<'EOF'
<settings version="2">
    <setting id="services.webserver">true</setting>
    <setting id="services.webserverport">8080</setting>
    <setting id="services.webserverauthentication">false</setting>
    <setting id="services.upnp">true</setting>
    <setting id="services.upnpserver">false</setting>
    <setting id="services.upnprenderer">false</setting>
    <setting id="services.upnplookforexternalsubtitles">true</setting>
    <setting id="services.zeroconf">false</setting>
    <setting id="services.airplay">false</setting>
    <setting id="general.addonupdates">2</setting>
    <setting id="general.addonnotifications">false</setting>
    <setting id="audiooutput.audiodevice">ALSA:default</setting>
</settings>
EOF
# No sound card: ALSA's default device discards what it is given, at the
# pace of the sound.
cat >"$home/.asoundrc" <<'EOF'
pcm.!default { type null }
ctl.!default { type hw card 0 }
EOF
cat >"$home/.kodi/userdata/advancedsettings.xml" <<'EOF'
<advancedsettings version="1.0">
    <loglevel>1</loglevel>
    <video><playcountminimumpercent>101</playcountminimumpercent></video>
</advancedsettings>
EOF

# Xvfb picks a free display and says which.  Kodi draws its screen with
# Mesa's software renderer: on one thread, so that it leaves the other
# checks their cores.
exec 4>"$home/display"
timeout 300 Xvfb -displayfd 4 -nolisten tcp -screen 0 640x480x24 >"$home/xvfb.log" 2>&1 &
xvfb=$!
exec 4>&-
display=
for _ in $(seq 100); do
    display=$(cat "$home/display" 2>/dev/null)
    [ -n "$display" ] && break
    sleep 0.1
done
[ -n "$display" ] || { echo "Xvfb did not start"; cat "$home/xvfb.log"; exit 1; }
env -i PATH=/usr/bin:/bin LANG=C.UTF-8 HOME="$home" DISPLAY=":$display" XDG_RUNTIME_DIR="$home" KODI_AE_SINK=ALSA LP_NUM_THREADS=1 \
    timeout 300 kodi --standalone --windowing=x11 >"$home/kodi.out" 2>&1 &
kodi=$!
trap 'kill $kodi $xvfb 2>/dev/null; wait $kodi $xvfb 2>/dev/null' EXIT

# rpc METHOD [PARAMS]: the JSON-RPC answer's result, compact; fails on an error.
rpc() {
    local answer
    answer=$(curl -sS -m 20 -H 'Content-Type: application/json' \
        -d "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"$1\",\"params\":${2:-{\}}}" http://127.0.0.1:8080/jsonrpc) ||
        return 1
    jq -ce 'if has("result") then .result else error(.error | tostring) end' <<<"$answer" 2>&1
}
fail() {
    echo "$*"
    echo "--- Kodi's log"
    grep -vE "CAddon|resource\.language|JSONRPC: (Adding|Resolving|JSON schema)" "$log" 2>/dev/null | tail -n 40
    exit 1
}

started=$(date +%s)
until_true 600 rpc JSONRPC.Ping >/dev/null 2>&1 || fail "Kodi's JSON-RPC did not answer within 60 s"
echo "Kodi answers JSON-RPC after $(($(date +%s) - started)) s"

# dir URL: the listing of a directory as "label<TAB>seconds<TAB>file" lines
# (a song's length is its duration, a video's its runtime).
dir() {
    rpc Files.GetDirectory "{\"directory\":\"$1\",\"media\":\"files\",\"properties\":[\"title\",\"duration\",\"runtime\",\"file\"]}" |
        jq -r '.files[]? | [.label, ((.duration // 0) + (.runtime // 0) | tostring), .file] | @tsv'
}
# The server as the UPnP client lists it, by its UDN.
server_url=
for _ in $(seq 60); do
    server_url=$(dir "upnp://" | awk -F'\t' -v udn="${E2E_UDN#uuid:}" 'index($3, udn) { print $3; exit }')
    [ -n "$server_url" ] && break
    sleep 0.5
done
[ -n "$server_url" ] || fail "Kodi's UPnP client did not list the server (uuid ${E2E_UDN#uuid:}); it lists: $(dir upnp:// | cut -f1 | tr '\n' ' ')"
echo "Kodi lists the server as $server_url"

# child URL LABEL: the file of the entry LABEL in the listing of URL.
child() { dir "$1" | awk -F'\t' -v l="$2" '$1 == l { print $3; exit }'; }
root=$(dir "$server_url")
for folder in Music Videos Photos; do
    grep -q "^$folder	" <<<"$root" || fail "the server's root in Kodi lacks $folder: $root"
done
music=$(child "$server_url" Music)
videos=$(child "$server_url" Videos)
# The views: every track, and the artists, as Kodi lists them.
artists=$(dir "$(child "$music" Artists)")
grep -q "^Anna Keys	" <<<"$artists" || fail "Kodi lists no artist \"Anna Keys\" under Music/Artists: $artists"
tracks=$(dir "$(child "$music" "All tracks")")
echo "Music in Kodi:"
sed 's/^/  /' <<<"$tracks"
# Titles as the server gives them (the tag's, else the file name: markup and
# non-ASCII letters unescaped once),
# each with its duration.
for row in "Café Crème & Brûlée.mp3	2" "Rain	2" "Bells	2"; do
    title=${row%%	*}
    seconds=${row##*	}
    line=$(awk -F'\t' -v t="$title" '$1 == t' <<<"$tracks")
    [ -n "$line" ] || fail "Kodi does not list the track \"$title\" in Music"
    [ "$(cut -f2 <<<"$line")" = "$seconds" ] || fail "Kodi gives \"$title\" the duration $(cut -f2 <<<"$line"), not $seconds s"
done
clips=$(dir "$(child "$videos" "All videos")")
echo "Videos in Kodi:"
sed 's/^/  /' <<<"$clips"
card=$(awk -F'\t' '$1 == "Test Card" { print $3; exit }' <<<"$clips")
[ -n "$card" ] || fail "Kodi does not list the video \"Test Card\""
[ "$(awk -F'\t' '$1 == "Test Card" { print $2; exit }' <<<"$clips")" = 2 ] || fail "Kodi gives \"Test Card\" no duration of 2 s"

# play NAME FILE audio|video: Player.Open, then Kodi's log (its lines from
# then on) shows the decoders opened and the playback ended by itself, not
# stopped or failed.
ended() { grep -c "OnPlayBackEnded" "$log"; }
play() {
    local name=$1 file=$2 kind=$3 from before new
    from=$(($(wc -l <"$log") + 1))
    before=$(ended)
    rpc Player.Open "{\"item\":{\"file\":\"$file\"}}" >/dev/null || fail "Player.Open of $name failed"
    ended_now() { [ "$(ended)" -gt "$before" ]; }
    until_true 600 ended_now || fail "Kodi did not end the playback of $name within 60 s"
    new=$(tail -n "+$from" "$log")
    grep -qE "OnPlayBack(Stopped|Error)" <<<"$new" && fail "Kodi stopped $name or failed on it"
    grep -q "OnAVStarted" <<<"$new" || fail "Kodi never started $name"
    grep -q "Successful opened audio decoder\|Creating audio stream" <<<"$new" || fail "Kodi opened no audio decoder for $name"
    if [ "$kind" = video ]; then
        grep -q "CDVDVideoCodecFFmpeg::Open" <<<"$new" || fail "Kodi opened no video decoder for $name"
    fi
    echo "$name: played to its end ($(grep -o "Successful opened audio decoder [a-z0-9]*\|CDVDVideoCodecFFmpeg::Open() Using codec: [a-zA-Z0-9]*" <<<"$new" | sort -u | tr '\n' ' '))"
}
play "Café Crème & Brûlée.mp3" "$(awk -F'\t' '$1 == "Café Crème & Brûlée.mp3" { print $3; exit }' <<<"$tracks")" audio
play "Test Card" "$card" video
# Kodi's UPnP client takes a subtitle from a res of the item whose MIME
# subtype is a subtitle format (text/srt...); it says so in its log.
if grep -q "adding subtitle: " "$log"; then
    echo "Kodi found the video's subtitle: $(grep -o "adding subtitle: .*" "$log" | head -1)"
else
    echo "Kodi found no subtitle for the video (no res of a subtitle type)"
fi
# Its browsing (a generic UPnP stack) and its playback (its own HTTP client)
# were each told as Kodi.
for what in "POST /upnpav/control/ContentDirectory" "GET /AUDIO/"; do
    grep -q "$what.*: kodi (by its headers)" "$E2E_SERVER_LOG" ||
        fail "the server did not take Kodi's $what for Kodi's: $(grep -m1 "$what" "$E2E_SERVER_LOG")"
done
echo "Kodi took $(($(date +%s) - started)) s"
