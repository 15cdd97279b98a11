#!/bin/sh
# Makes COUNT audio files below DIR for measuring the index: one tagged
# sample track under many names, PER_FOLDER files to a folder.
#   make-many.sh DIR [COUNT] [PER_FOLDER] [SAMPLE]
set -eu
here=$(cd "$(dirname "$0")" && pwd)
dir=$1
count=${2:-10000}
per=${3:-1000}
sample=${4:-$here/../../../../examples/media/Music/Quiet Piano/01 Morning.mp3}
mkdir -p "$dir"
made=0
folder=0
while [ "$made" -lt "$count" ]; do
    sub=$(printf '%s/Album %03d' "$dir" "$folder")
    mkdir -p "$sub"
    n=$((count - made))
    [ "$n" -gt "$per" ] && n=$per
    # One tee writes a whole folder's copies.
    set --
    i=0
    while [ "$i" -lt "$n" ]; do
        set -- "$@" "$(printf '%s/Track %04d.mp3' "$sub" "$i")"
        i=$((i + 1))
    done
    tee "$@" <"$sample" >/dev/null
    made=$((made + n))
    folder=$((folder + 1))
done
echo "$made files in $folder folders below $dir"
