#!/usr/bin/env bash
# VLC (Debian's vlc-bin) in front of the server.
#   vlc.sh play: it plays a track and two videos over HTTP to its dummy
#     outputs and exits 0; its log shows each was demuxed and decoded.
#   vlc.sh upnp: its UPnP module discovers the server and lists it, and
#     browsing through VLC lists the top folders and a title with markup
#     characters as the server named it (not escaped twice, not cut).
set -uo pipefail
. "$(dirname "$0")/lib.sh"
mode=${1:?usage: vlc.sh play|upnp}
need cvlc vlc-bin
need xmllint libxml2-utils
# VLC will not run as root: it runs as nobody, with a home below E2E_TMP so
# that its configuration, cache (it saves album art) and logs go nowhere else.
id nobody >/dev/null 2>&1 || skip "VLC refuses to run as root, and there is no account nobody to run it as"
home=$E2E_TMP/vlc
mkdir -p "$home" && chown nobody "$home" || exit 1
as_nobody() {
    runuser -u nobody -- env -i PATH=/usr/bin:/bin LANG=C.UTF-8 HOME="$home" XDG_CONFIG_HOME="$home/config" \
        XDG_CACHE_HOME="$home/cache" XDG_DATA_HOME="$home/data" XDG_RUNTIME_DIR="$home" "$@"
}
# Nothing but the stream: no media library, no metadata from the net, no
# D-Bus, no dialogs, no Lua scripts (which fetch art and meta).
quiet=(--aout dummy --vout dummy --no-media-library --no-metadata-network-access --no-auto-preparse
    --no-dbus --no-one-instance --no-interact --no-lua --no-osd --no-snapshot-preview)
# What VLC logged, without the build banner.
show_log() { grep -v "configured with" "$1" | tail -n "${2:-60}"; }

# play NAME URL video|audio: VLC plays URL to the end.  Its exit status says
# little (it is 0 when the input cannot be opened), so the log must show the
# demuxer and a decoder for each stream, every decoder's first output
# (without the wait for it given up) and the end of the stream.
play() {
    local name=$1 url=$2 kind=$3 log=$home/$1.log
    as_nobody timeout -k 10 60 cvlc "${quiet[@]}" --play-and-exit -vv --file-logging --logfile "$log" "$url" \
        >"$home/$name.out" 2>&1
    local rc=$? wrong=()
    [ "$rc" -eq 0 ] || wrong+=("exit status $rc")
    grep -q "' successfully opened" "$log" || wrong+=("the input was not opened")
    grep -q 'using demux module "' "$log" || wrong+=("no demuxer")
    grep -q 'using audio decoder module "' "$log" || wrong+=("no audio decoder")
    if [ "$kind" = video ]; then
        grep -q 'using video decoder module "' "$log" || wrong+=("no video decoder")
        grep -q "Received first picture" "$log" || wrong+=("no picture decoded")
    fi
    grep -q "Decoder wait done" "$log" || wrong+=("the decoders gave no output")
    grep -q "buffer deadlock prevented" "$log" && wrong+=("a decoder gave no output")
    grep -q "EOF reached" "$log" || wrong+=("the end of the stream was not reached")
    if [ ${#wrong[@]} -gt 0 ]; then
        for w in "${wrong[@]}"; do echo "$name: $w"; done
        echo "--- VLC's log for $url"
        show_log "$log"
        cat "$home/$name.out"
        return 1
    fi
    echo "$name: played ($(sed -n 's/.*using demux module "\(.*\)"/\1/p' "$log" | head -1));" \
        "VLC asked: $(grep -E '^(GET|HEAD|Range:) ' "$log" | cut -d' ' -f1,2 | tr '\n' ' ')"
}

if [ "$mode" = play ]; then
    fail=
    for row in "0/Music Caf%c3%a9%20Cr%c3%a8me%20%26%20Br%c3%bbl%c3%a9e.mp3 audio" \
        "0/Videos Test%20Card.mp4 video" "0/Videos Broadcast.ts video"; do
        read -r folder file kind <<<"$row"
        url=$(res_urls "$folder" | grep -i "/$file\$" | head -1)
        if [ -z "$url" ]; then
            echo "no res URL for $file in $folder"
            fail=1
            continue
        fi
        play "$file" "$url" "$kind" || fail=1
    done
    [ -z "$fail" ]
    exit
fi

[ "$mode" = upnp ] || { echo "usage: vlc.sh play|upnp" >&2; exit 2; }
# The remote-control interface reads commands from a pipe and prints the
# playlist, with the services-discovery nodes, on request.
fifo=$home/commands out=$home/upnp.out log=$home/upnp.log
mkfifo "$fifo" || exit 1
# A command for a VLC that has exited fails rather than ending this script.
trap '' PIPE
as_nobody timeout -k 10 60 vlc -I oldrc --rc-fake-tty "${quiet[@]}" -S upnp -vv --file-logging --logfile "$log" \
    <"$fifo" >"$out" 2>&1 &
vlc=$!
exec 3>"$fifo"
trap 'exec 3>&-; kill $vlc 2>/dev/null' EXIT

# listed PARENT CHILD...: the last playlist VLC printed has each CHILD right
# below PARENT.  The tree is drawn "|- a", "|  - b (0:02)", lines end in
# CR LF; a duration VLC knows follows the name.
listed() {
    local parent=$1
    shift
    printf '%s\n' "$@" | awk -v parent="$parent" '
        NR == FNR { wanted[$0] = 1; n++; next }
        { sub(/\r$/, "") }
        /^\+----\[ Playlist/ { delete seen; found = 0; depth = -1 }
        /^\|/ {
            line = substr($0, 2); indent = match(line, /- /) - 1; name = substr(line, indent + 3)
            sub(/ \([0-9:]+\)$/, "", name)
            if (name == parent) depth = indent
            else if (depth >= 0 && indent <= depth) depth = -1
            else if (depth >= 0 && indent == depth + 2 && (name in wanted) && !(name in seen)) { seen[name] = 1; found++ }
        }
        /^\+----\[ End of playlist/ { complete = (found == n) }
        END { exit !complete }' - "$out"
}
# until_listed PARENT CHILD...: asks for the playlist every half second, for
# at most 15 s, until it lists them.
until_listed() { for _ in $(seq 30); do echo playlist >&3; sleep 0.5; listed "$@" && return 0; done; return 1; }

fail=
if ! until_listed "Universal Plug'n'Play" "upnpav e2e"; then
    echo "VLC's UPnP module did not list \"upnpav e2e\""
    fail=1
elif ! grep -q "Adding server 'upnpav e2e' with uuid '$E2E_UDN'" "$log"; then
    echo "VLC listed the server, but not with the UDN $E2E_UDN"
    fail=1
fi
# VLC leaves the interface to libupnp, which takes the first one up that is
# not loopback: the address its HTTP server listens on tells which.
listens=$(ss -Hltnp 2>/dev/null | awk '/"vlc"/ { print $4 }' | tr '\n' ' ')

# Browsing: the root in VLC's own form of a server's folder (upnp:// and the
# control URL without its scheme, which VLC puts back).  VLC replaces a
# folder it plays by its children and plays the first: Empty has none, Music
# and Quiet Piano are opened in turn, and while the tracks play (about 13 s)
# the playlist holds Music's tracks and the root's other folders.
control=$(curl -sS -m 10 "$E2E_DESC" | tr -d '\n' | sed 's|</service>|\n|g' | grep 'ContentDirectory:1<' |
    sed -n 's|.*<controlURL>\([^<]*\)</controlURL>.*|\1|p')
if [ -z "$fail" ]; then
    echo "add upnp://${E2E_BASE#http://}$control?ObjectID=0" >&3
    # Titles with markup and non-ASCII characters must come through as the
    # server wrote them, unescaped once and no more.
    until_listed Playlist Morning Evening Bells "Café Crème & Brûlée.mp3" Rain Photos Videos ||
        { echo "browsing through VLC did not list the root's folders and Music's tracks"; fail=1; }
    for name in Empty Music "Quiet Piano"; do
        grep -qF "Creating an input for '$name'" "$log" || { echo "VLC did not open the folder \"$name\""; fail=1; }
    done
fi
kill -0 "$vlc" 2>/dev/null && echo quit >&3
exec 3>&-
wait "$vlc"
rc=$?
[ -n "$fail" ] || [ "$rc" -eq 0 ] || { echo "VLC's exit status: $rc"; fail=1; }
if grep -E "&(amp|lt|gt|quot|apos|#[0-9]+);" "$out"; then
    echo "VLC shows escaped markup in a title"
    fail=1
fi
if [ -n "$fail" ]; then
    echo "--- the last playlist VLC printed"
    awk '/^\+----\[ Playlist/ { t = "" } { t = t $0 "\n" } END { printf "%s", t }' "$out" | tail -n 20
    echo "--- what VLC was given to play"
    grep "Creating an input for" "$log"
    echo "--- VLC's log"
    show_log "$log" 40
    exit 1
fi
echo "VLC discovered \"upnpav e2e\" and browsed its folders; its libupnp listened on ${listens:-?}"
