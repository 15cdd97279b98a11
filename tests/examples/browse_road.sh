#!/usr/bin/env bash
# Runs examples/browse_road over a table of requests and checks its exit
# status and what each answer holds and lacks.
# Usage: browse_road.sh PROGRAM [EMULATOR...]
set -uo pipefail
program=$1
shift
failures=0

# expect NAME STATUS [ARG]... [-- has TEXT]... [-- lacks TEXT]...
expect() {
    local name=$1 want=$2 args=() has=() lacks=() into=args out status bad=""
    shift 2
    while [ $# -gt 0 ]; do
        case $1 in
        +has) into=has ;;
        +lacks) into=lacks ;;
        *) eval "$into+=(\"\$1\")" ;;
        esac
        shift
    done
    out=$(timeout 60 "$@" "${EMULATOR[@]}" "$program" "${args[@]}" 2>/dev/null)
    status=$?
    [ "$status" = "$want" ] || bad+="  exit $status, not $want"$'\n'
    for t in "${has[@]}"; do
        grep -qF -- "$t" <<<"$out" || bad+="  lacks: $t"$'\n'
    done
    for t in "${lacks[@]}"; do
        grep -qF -- "$t" <<<"$out" && bad+="  holds: $t"$'\n'
    done
    if [ -n "$bad" ]; then
        printf 'FAIL %s (%s)\n%s  output: %s\n' "$name" "${args[*]}" "$bad" "$out"
        failures=$((failures + 1))
    else
        echo "ok   $name"
    fi
}
EMULATOR=("$@")
set --

# The Result as it goes into the envelope: escaped once, values twice.
expect children 0 +has \
    '<Result>&lt;DIDL-Lite xmlns:dc=&quot;http://purl.org/dc/elements/1.1/&quot;' \
    '&lt;container id=&quot;0/Music&quot; parentID=&quot;0&quot; restricted=&quot;0&quot; childCount=&quot;0&quot;' \
    '&lt;upnp:class&gt;object.container.storageFolder&lt;/upnp:class&gt;' \
    '&lt;item id=&quot;0/Rain.mp3&quot; parentID=&quot;0&quot;' \
    '&lt;dc:title&gt;Rain &amp;amp; Thunder&lt;/dc:title&gt;' \
    '&lt;upnp:class&gt;object.item.audioItem.musicTrack&lt;/upnp:class&gt;' \
    '&lt;res protocolInfo=&quot;http-get:*:audio/mpeg:DLNA.ORG_PN=MP3;' \
    'size=&quot;4096000&quot; duration=&quot;0:03:12.000&quot;' \
    '&gt;http://192.168.1.10:49152/AUDIO/DLNA-1-0/srv/media/Rain.mp3&lt;/res&gt;' \
    '&lt;item id=&quot;0/Clip.mp4&quot;' \
    '&lt;upnp:class&gt;object.item.videoItem&lt;/upnp:class&gt;' \
    '&lt;/item&gt;&lt;/DIDL-Lite&gt;</Result>' \
    '<NumberReturned>3</NumberReturned>' '<TotalMatches>3</TotalMatches>' '<UpdateID>0</UpdateID>'
# The document, the envelope's escaping undone.
expect didl 0 --didl +has \
    '<DIDL-Lite xmlns:dc="http://purl.org/dc/elements/1.1/"' \
    '<container id="0/Music" parentID="0" restricted="0" childCount="0" >' \
    '<dc:title>Rain &amp; Thunder</dc:title>' \
    '<res protocolInfo="http-get:*:video/mp4:DLNA.ORG_PN=MPEG4_P2_MP4_SP_AAC;' \
    '</item></DIDL-Lite>' \
    +lacks '&lt;' '&quot;' '<Result>'
# StartingIndex and RequestedCount cut the page; TotalMatches stays.
expect page 0 StartingIndex=1 RequestedCount=1 \
    +has '0/Rain.mp3' '<NumberReturned>1</NumberReturned>' '<TotalMatches>3</TotalMatches>' \
         '&lt;/DIDL-Lite&gt;</Result>' \
    +lacks '0/Music' '0/Clip.mp4'
expect past_the_end 0 StartingIndex=7 \
    +has '<NumberReturned>0</NumberReturned>' '<TotalMatches>3</TotalMatches>' '&lt;/DIDL-Lite&gt;' \
    +lacks '&lt;item' '&lt;container'
expect metadata 0 BrowseFlag=BrowseMetadata ObjectID=0/Clip.mp4 \
    +has '&lt;item id=&quot;0/Clip.mp4&quot;' '<NumberReturned>1</NumberReturned>' \
         '<TotalMatches>1</TotalMatches>' \
    +lacks '0/Rain.mp3' '&lt;container'
expect item_children 0 ObjectID=0/Rain.mp3 \
    +has '<NumberReturned>0</NumberReturned>' '<TotalMatches>0</TotalMatches>'
# The Filter decides the optional parts: here no res, album or childCount.
expect filter_title 0 --didl Filter=dc:title \
    +has '<dc:title>Clip</dc:title>' '<upnp:class>object.item.videoItem</upnp:class>' \
    +lacks '<res' '<upnp:album>' 'childCount='
# The check's repair: ObjectID -1 is the root.
expect root_repaired 0 ObjectID=-1 +has '<NumberReturned>3</NumberReturned>'
# Refusals carry the UPnP code and write no Result.
expect bad_flag 1 BrowseFlag=BrowseAll +has 'UPnP error 703' +lacks '<Result>'
expect no_object 1 ObjectID=0/Nothing +has 'UPnP error 701' +lacks '<Result>'
expect negative_index 1 StartingIndex=-1 +has 'UPnP error 402' +lacks '<Result>'
expect metadata_not_at_0 1 BrowseFlag=BrowseMetadata StartingIndex=2 +has 'UPnP error 402'
expect bad_usage 2 Filter

[ "$failures" -eq 0 ] || { echo "browse_road: $failures case(s) failed"; exit 1; }
echo "browse_road: every case passed"
