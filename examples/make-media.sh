#!/usr/bin/env bash
# Makes the sample media folder examples/media from nothing: tones, test
# pictures and a short test video, tagged like a real collection.  The result
# is committed, so the tool and the tests never need the generators; run this
# only to change the samples.  Needs ffmpeg and ImageMagick (installed when
# missing).
set -euo pipefail
cd "$(dirname "$0")"
. ../scripts/deps.sh
need_packages ffmpeg imagemagick

out=media
rm -rf "$out"
mkdir -p "$out/Music/Quiet Piano" "$out/Photos/Holiday" "$out/Videos" "$out/Empty"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Reproducible output: no encoder version strings, no time stamps.
ff() { ffmpeg -hide_banner -loglevel error -y -fflags +bitexact "$@"; }
bitexact=(-flags:a +bitexact -flags:v +bitexact -map_metadata -1)

# ---------------------------------------------------------------- pictures
# Flat grey at the lowest quality keeps a 4000x3000 JPEG under 50 KB.
photo() {  # size colour quality file
  convert -size "$1" "xc:$2" -strip -colorspace Gray -quality "$3" "$out/Photos/$4"
}
photo 4000x3000 '#6080a0' 1 'Lake (4000x3000).jpg'
photo 600x800 '#a07050' 10 'Tower (600x800).jpg'
photo 1920x1080 '#d09040' 5 'Sunset (1920x1080).jpg'
photo 1024x768 '#40a0c0' 10 'Holiday/Beach (1024x768).jpg'
convert -size 320x240 gradient:'#204060-#e0d0a0' -strip -quality 40 "$out/Photos/Postcard (320x240).jpg"
convert -size 160x120 plasma:fractal -seed 7 -strip -quality 50 "$out/Photos/Stamp (160x120).jpg" 2>/dev/null ||
  convert -size 160x120 gradient:'#802020-#20a020' -strip -quality 50 "$out/Photos/Stamp (160x120).jpg"
convert -size 200x100 xc:white -fill '#3060c0' -draw 'rectangle 20,60 50,95' \
  -draw 'rectangle 80,30 110,95' -draw 'rectangle 140,10 170,95' -strip \
  -define png:exclude-chunks=date,time "$out/Photos/Chart (200x100).png"
convert -size 64x64 xc:'#ffffff' -fill '#e04020' -draw 'circle 32,32 32,8' \
  \( -clone 0 -rotate 90 \) -delay 20 -loop 0 -strip "$out/Photos/Spinner (64x64).gif"

# Album covers, embedded in the audio files below.
convert -size 300x300 gradient:'#302050-#c08040' -strip -quality 40 "$work/cover.jpg"
convert -size 120x120 xc:'#205030' -fill '#f0e0a0' -draw 'circle 60,60 60,20' -strip \
  -define png:exclude-chunks=date,time "$work/cover.png"

# ---------------------------------------------------------------- audio
tone() {  # frequency seconds
  echo -f lavfi -i "sine=frequency=$1:duration=$2:sample_rate=22050"
}
# An MP3 with every tag the music-track element shows and an embedded JPEG.
ff $(tone 440 3) -i "$work/cover.jpg" -map 0 -map 1 "${bitexact[@]}" \
  -c:a libmp3lame -b:a 32k -ac 1 -c:v copy -id3v2_version 3 \
  -metadata title='Morning' -metadata artist='Anna Keys' -metadata album='Quiet Piano' \
  -metadata album_artist='The Keys Ensemble' -metadata genre='Classical' -metadata date='2021' \
  -metadata track='1/2' -metadata composer='Clara Notes' -metadata publisher='Hush Records' \
  -metadata comment='Recorded at dawn' \
  -metadata:s:v title='Album cover' -metadata:s:v comment='Cover (front)' \
  "$out/Music/Quiet Piano/01 Morning.mp3"
# The same album, with an embedded PNG cover.
ff $(tone 523 4) -i "$work/cover.png" -map 0 -map 1 "${bitexact[@]}" \
  -c:a libmp3lame -b:a 32k -ac 1 -c:v copy -id3v2_version 3 \
  -metadata title='Evening' -metadata artist='Anna Keys' -metadata album='Quiet Piano' \
  -metadata genre='Classical' -metadata date='2021' -metadata track='2/2' \
  -metadata:s:v title='Album cover' -metadata:s:v comment='Cover (front)' \
  "$out/Music/Quiet Piano/02 Evening.mp3"
# A blank, an ampersand and non-ASCII letters in the name; no title tag, so
# the title is the file name.
ff $(tone 330 2) "${bitexact[@]}" -c:a libmp3lame -b:a 32k -ac 1 -id3v2_version 3 \
  -metadata artist='Café Quartet' \
  "$out/Music/Café Crème & Brûlée.mp3"
# FLAC with Vorbis comments and an embedded JPEG picture.
ff $(tone 262 2) -i "$work/cover.jpg" -map 0 -map 1 "${bitexact[@]}" \
  -c:a flac -sample_fmt s16 -c:v copy -disposition:v attached_pic \
  -metadata title='Rain' -metadata artist='Weather Sounds' -metadata album='Outside' \
  -metadata genre='Ambient' -metadata date='2019' -metadata track='3' \
  "$out/Music/Rain.flac"
# AAC in MP4 with tags and no picture.
ff $(tone 660 2) "${bitexact[@]}" -c:a aac -b:a 24k -ac 1 \
  -metadata title='Bells' -metadata artist='Tower Ringers' -metadata album='Outside' \
  -metadata genre='Ambient' -metadata date='2020' -metadata track='4' \
  "$out/Music/Bells.m4a"

cat > "$out/Music/Road Trip.m3u" <<'M3U'
#EXTM3U
#EXTINF:3,Anna Keys - Morning
Quiet Piano/01 Morning.mp3
#EXTINF:2,Café Quartet - Café Crème & Brûlée
Café Crème & Brûlée.mp3
#EXTINF:2,Tower Ringers - Bells
Bells.m4a
M3U

# ---------------------------------------------------------------- video
testsrc() { echo -f lavfi -i "testsrc=size=160x120:rate=10:duration=$1"; }
ff $(testsrc 2) $(tone 880 2) "${bitexact[@]}" -c:v mpeg4 -q:v 20 -c:a aac -b:a 16k -ac 1 \
  -metadata title='Test Card' -movflags +faststart "$out/Videos/Test Card.mp4"
ff $(testsrc 1) $(tone 220 1) "${bitexact[@]}" -c:v mpeg2video -q:v 20 -c:a mp2 -b:a 32k -ac 1 \
  "$out/Videos/Broadcast.ts"
printf '1\n00:00:00,000 --> 00:00:01,500\nTest card\n' > "$out/Videos/Test Card.srt"

# ---------------------------------------------------------------- the rest
printf 'Sample media for upnpav-browse: generated by examples/make-media.sh.\n' > "$out/README.txt"
: > "$out/Empty/.keep"   # keeps the (otherwise empty) folder in git

du -sh "$out"
