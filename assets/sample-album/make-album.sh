#!/bin/sh
# Makes the small sample album that scripts/run opens when no picture is
# named: four made-up "photos" (seeded, so the files come out the same).
# The last is stored on its side with EXIF orientation 6, so the viewer's
# automatic upright turning has something to show. Needs ImageMagick.
set -eu
cd "$(dirname "$0")"
label() { # file, caption
  convert "$1" -gravity southwest -font Liberation-Sans-Bold -pointsize 40 \
    -fill '#00000080' -annotate +34+26 "$2" -fill white -annotate +32+28 "$2" "$1"
}
convert -seed 11 -size 1280x853 plasma:'#2d6a9f'-'#e8c170' -blur 0x6 \
  -fill '#f6e7a8' -draw "circle 980,210 1040,250" -quality 88 01-dawn.jpg
label 01-dawn.jpg "01  Dawn"
convert -seed 23 -size 1280x853 gradient:'#8fd3f4'-'#2f6b3a' \
  \( -size 1280x853 plasma:'#3f7f3a'-'#1d3b1b' -blur 0x3 \) -compose multiply -composite \
  -quality 88 02-meadow.jpg
label 02-meadow.jpg "02  Meadow"
convert -seed 37 -size 1280x853 plasma:'#0b1d3a'-'#7a2e5c' -blur 0x2 \
  -fill '#ffffffc0' -draw "point 200,100" -draw "point 420,180" -draw "point 900,90" \
  -draw "circle 640,400 700,400" -quality 88 03-night.jpg
label 03-night.jpg "03  Night"
# Drawn upright as a portrait, then stored turned a quarter counter-clockwise
# with orientation 6 ("turn clockwise to view").
convert -seed 41 -size 853x1280 gradient:'#f2a65a'-'#772f1a' \
  \( -size 853x1280 plasma:'#b4552d'-'#3a1a0c' -blur 0x4 \) -compose overlay -composite \
  -quality 88 04-tower.jpg
label 04-tower.jpg "04  Tower"
convert 04-tower.jpg -rotate -90 -strip -quality 88 04-tower.jpg
./add-orientation.py 04-tower.jpg 6
