#!/bin/sh
# Makes the title picture the viewer shows at start: a 600 x 420 baseline
# JPEG. The band around y = 230..265 stays dark, because the viewer writes its
# white hint text there. Needs ImageMagick and fonts-liberation.
set -eu
cd "$(dirname "$0")"
convert -size 600x420 radial-gradient:'#23406e'-'#05070d' \
  \( -size 600x420 xc:none -fill none -stroke '#c9a74a' -strokewidth 2 \
     -draw "roundrectangle 18,18 581,401 14,14" \
     -stroke '#c9a74a80' -strokewidth 1 -draw "roundrectangle 26,26 573,393 10,10" \) -composite \
  \( -size 600x420 xc:none -fill '#00000090' -draw "rectangle 40,218 560,276" \) -composite \
  -font Liberation-Serif-Bold -pointsize 78 -fill '#f3e3b0' -gravity north -annotate +0+58 'Moravel' \
  -font Liberation-Serif-Italic -pointsize 22 -fill '#c9d6ee' -gravity north -annotate +0+156 'pictures and slide shows' \
  -stroke '#c9a74a' -strokewidth 1 -draw "line 180,196 420,196" -stroke none \
  -font Liberation-Sans -pointsize 15 -fill '#8ea2c4' -gravity south -annotate +0+44 'Tarnwick Software   www.tarnwick.example' \
  -strip -interlace none -sampling-factor 2x2 -quality 90 title.jpg
# The product icon of the About window and the desktop entry.
convert -size 96x96 xc:none -fill '#23406e' -stroke '#c9a74a' -strokewidth 4 \
  -draw "roundrectangle 4,4 91,91 14,14" \
  -font Liberation-Serif-Bold -pointsize 70 -fill '#f3e3b0' -stroke none -gravity center -annotate +0+2 'M' \
  -strip ../icons/moravel.png
