#!/usr/bin/env bash
# Draws the device icons (PNG and JPEG, 48 and 120 pixels) from nothing with
# ImageMagick: a blue tile with a white play triangle over three bars.
# The results are committed; run this again only to change the design.
set -euo pipefail
cd "$(dirname "$0")"
draw() {  # size format
  local s=$1 f=$2 bg=none
  [ "$f" = jpg ] && bg=white
  # Drawn at 480 pixels and scaled down, so both sizes get the same shape.
  convert -size 480x480 xc:"$bg" \
    -fill '#1f5fa8' -draw 'roundrectangle 8,8 471,471 72,72' \
    -fill '#3d8fe0' -draw 'roundrectangle 40,40 439,439 56,56' \
    -fill white -draw 'polygon 170,110 170,300 330,205' \
    -fill '#ffd24a' -draw 'rectangle 120,340 175,400' -draw 'rectangle 212,320 267,400' \
    -draw 'rectangle 304,350 359,400' \
    -resize "${s}x${s}" -depth 8 -strip -define png:exclude-chunks=date,time \
    "icon-$s.$f"
}
for s in 48 120; do
  draw "$s" png
  draw "$s" jpg
done
