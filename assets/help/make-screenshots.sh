#!/bin/sh
# Takes the manual's and the README's pictures from the real viewer under
# Xvfb: the window on the sample album, the popup menu, the Options dialog's
# pages and the EXIF overlay. Needs Xvfb, xdotool and ImageMagick.
#   assets/help/make-screenshots.sh [MORAVEL_BINARY]   (default build/src/app/moravel)
set -eu
root="$(cd "$(dirname "$0")/../.." && pwd)"
viewer="${1:-$root/build/src/app/moravel}"
out="$root/assets/help/images"
work="$(mktemp -d)"
viewer_pid=""
xvfb_pid=""
trap 'kill "$viewer_pid" 2>/dev/null || true; kill "$xvfb_pid" 2>/dev/null || true; rm -rf "$work"' EXIT
mkdir -p "$out" "$work/config/Tarnwick" "$work/album"
cp "$root"/assets/sample-album/*.jpg "$work/album/"
cp "$root/tests/fixtures/exif/digicam-Canon_PowerShotG2-IMG_0308.JPG" "$work/camera.jpg"
# The settings as shipped, but no transition, so every picture is still.
cat >"$work/config/Tarnwick/Moravel.conf" <<'CONF'
[General]
ImageTime=4
TransitionType=0
TransitionSpeed=200
BGColor=0
AutoLoop=0
AutoRotate=1
EXIFBackground=1
Fontname=Liberation Sans
Fontsize=10
Fontcolor=16777215
Fontbold=0
Fontitalic=0
CONF

. "$root/tests/support/xvfb.sh"
start_xvfb "$work"
x() { DISPLAY=":$display" "$@"; }

start() { # picture -> sets $window
  XDG_CONFIG_HOME="$work/config" DISPLAY=":$display" QT_QPA_PLATFORM=xcb \
    "$viewer" "$1" >"$work/viewer.log" 2>&1 &
  viewer_pid=$!
  window=""
  for _ in $(seq 100); do
    sleep 0.1
    window="$(x xdotool search --onlyvisible --pid "$viewer_pid" 2>/dev/null | head -n 1 || true)"
    [ -n "$window" ] && break
  done
  [ -n "$window" ] || { cat "$work/viewer.log"; echo "the viewer's window never appeared" >&2; exit 1; }
  sleep 1
  set -- $(x xwininfo -id "$window" | awk '/Absolute upper-left X/ { l = $NF } /Absolute upper-left Y/ { t = $NF }
    END { print l, t }')
  left=$1; top=$2
}
stop() { kill "$viewer_pid" 2>/dev/null || true; wait "$viewer_pid" 2>/dev/null || true; viewer_pid=""; }
# Another visible window of the viewer than the main one.
other_window() {
  for _ in $(seq 50); do
    sleep 0.1
    w="$(x xdotool search --onlyvisible --pid "$viewer_pid" 2>/dev/null | grep -v -x "$window" | head -n 1 || true)"
    [ -n "$w" ] && { echo "$w"; return; }
  done
  echo "no second window appeared" >&2; exit 1
}
# PNG with a small palette-free compression; screenshots stay a few hundred KB.
save() { convert "$1" -strip -depth 8 -define png:compression-level=9 "$out/$2"; }

# The window (half size) and the popup menu opened over it.
start "$work/album/01-dawn.jpg"
x import -window "$window" "$work/window.png"
# Xvfb runs no window manager, so the frame is drawn here: a title bar
# carrying the title as the X server holds it.
title="$(x xprop -id "$window" _NET_WM_NAME | sed -n 's/^_NET_WM_NAME([A-Z0-9_]*) = "\(.*\)"$/\1/p')"
width="$(identify -format %w "$work/window.png")"
convert -size "${width}x30" xc:'#2e3436' -font Liberation-Sans -pointsize 16 -fill white \
  -annotate +12+21 "$title" "$work/bar.png"
convert "$work/bar.png" "$work/window.png" -append -resize 50% "$work/window-half.png"
save "$work/window-half.png" window.png
x xdotool mousemove $((left + 400)) $((top + 300)) click 3
sleep 0.7
x import -window root "$work/root.png"
menu="$(other_window)"
set -- $(x xwininfo -id "$menu" | awk '/Absolute upper-left X/ { l = $NF } /Absolute upper-left Y/ { t = $NF }
  /Width:/ { w = $NF } /Height:/ { h = $NF } END { print l, t, w, h }')
# The menu with a margin of the picture around it.
convert "$work/root.png" -crop "$(($3 + 60))x$(($4 + 60))+$(($1 - 30))+$(($2 - 30))" +repage "$work/menu.png"
save "$work/menu.png" menu.png
x xdotool key Escape
sleep 0.3

# The Options dialog, page by page (Ctrl+Tab moves to the next tab).
x xdotool key ctrl+o
dialog="$(other_window)"
sleep 0.5
for page in screen exif slideshow; do
  x import -window "$dialog" "$work/options-$page.png"
  save "$work/options-$page.png" "options-$page.png"
  x xdotool key ctrl+Tab
  sleep 0.4
done
stop

# The EXIF overlay over a camera picture: the window's top left part.
start "$work/camera.jpg"
x xdotool key ctrl+i
sleep 0.7
x import -window "$window" "$work/overlay.png"
convert "$work/overlay.png" -crop 640x400+0+0 +repage "$work/overlay-crop.png"
save "$work/overlay-crop.png" overlay.png
stop
ls -l "$out"
