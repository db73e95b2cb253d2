#!/bin/sh
# Starts the real viewer under Xvfb (no window manager) with a picture, then
# presses Ctrl+D twice as a user would: the window must cover the whole
# screen without a frame, with the picture fitted to it, and come back to
# its former place and size, fitted again; the title stays, and the window
# stays a drop target both ways: a file dragged from another program onto
# it, in full display and after it, is shown.
# Usage: e2e_full_display.sh MORAVEL_BINARY DROP_SOURCE_BINARY
set -eu
viewer="$1"
drop_source="$2"
source_pid=""
work="$(mktemp -d)"
trap 'kill $source_pid 2>/dev/null || true; kill "$viewer_pid" 2>/dev/null || true; kill "$xvfb_pid" 2>/dev/null || true; rm -rf "$work"' EXIT

# Red, green, blue and yellow quadrants of 400 x 300.
convert -size 200x150 xc:'#ff0000' xc:'#00ff00' +append "$work/top.png"
convert -size 200x150 xc:'#0000ff' xc:'#ffff00' +append "$work/bottom.png"
convert "$work/top.png" "$work/bottom.png" -append -quality 95 "$work/quadrants.jpg"
# Two pictures to drop, each alone in its folder.
mkdir "$work/first" "$work/second"
convert -size 90x20 xc:'#00ffff' "$work/first/cyan.jpg"
convert -size 90x20 xc:'#ff00ff' "$work/second/magenta.jpg"

. "$(dirname "$0")/../support/xvfb.sh"
. "$(dirname "$0")/../support/poll.sh"
start_xvfb "$work"

DISPLAY=":$display" QT_QPA_PLATFORM=xcb "$viewer" "$work/quadrants.jpg" >"$work/viewer.log" 2>&1 &
viewer_pid=$!

x() { DISPLAY=":$display" "$@"; }
pixel() { # x y -> "r,g,b"
  convert "$work/shot.png" -format "%[fx:int(255*u.r)],%[fx:int(255*u.g)],%[fx:int(255*u.b)]" \
    -crop "1x1+$1+$2" +repage info:
}
near() { # "r,g,b" "r,g,b" -> success when each channel is within 40
  echo "$1 $2" | awk '{ split($1, a, ","); split($2, b, ",");
    for (i = 1; i <= 3; i++) { d = a[i] - b[i]; if (d < 0) d = -d; if (d > 40) exit 1 } }'
}
fail=0
# With probe set, check only answers whether the pixel is right, saying
# nothing: a wait for the state asks so.
check() { # name x y expected
  got="$(pixel "$2" "$3")"
  if near "$got" "$4"; then
    [ -n "${probe:-}" ] || echo "ok   $1 at $2,$3: $got"
  else
    [ -z "${probe:-}" ] || return 1
    echo "FAIL $1 at $2,$3: $got, expected $4"; fail=1
  fi
}
expect() { # name got expected
  if [ "$2" = "$3" ]; then echo "ok   $1: $2"; else echo "FAIL $1: '$2', expected '$3'"; fail=1; fi
}
geometry() { # window -> "left top width height"
  x xwininfo -id "$1" | awk '/Absolute upper-left X/ { l = $NF } /Absolute upper-left Y/ { t = $NF }
    /Width:/ { w = $NF } /Height:/ { h = $NF } END { print l, t, w, h }'
}
title_of() { x xprop -id "$1" _NET_WM_NAME | sed -n 's/^_NET_WM_NAME([A-Z0-9_]*) = "\(.*\)"$/\1/p'; }
# Decorations as the window asks the window manager in _MOTIF_WM_HINTS
# (flags, functions, decorations, ...): "none" when the decorations flag is
# set and the decorations field is 0.
decorations() {
  set -- $(x xprop -id "$1" _MOTIF_WM_HINTS | sed -n 's/.* = \(0x[0-9a-f]*\), 0x[0-9a-f]*, \(0x[0-9a-f]*\).*/\1 \2/p')
  if [ $# -eq 2 ] && [ $(($1 & 2)) -ne 0 ] && [ $(($2)) -eq 0 ]; then echo none; else echo framed; fi
}
drop_target() { x xprop -id "$1" XdndAware | grep -q '= ' && echo yes || echo no; }
# The picture fitted into a window at left,top of width x height: red at the
# middle of the upper left quadrant, yellow at the lower right one, black at
# the window's middle column above the picture when there is a band there.
fitted() { # name left top width height
  set -- "$@" $(awk -v w="$4" -v h="$5" 'BEGIN { z = w / 400; if (h / 300 < z) z = h / 300;
    pw = 400 * z; ph = 300 * z; ox = (w - pw) / 2; oy = (h - ph) / 2;
    printf "%d %d %d %d %d %d %d", ox + pw / 4, oy + ph / 4, ox + 3 * pw / 4, oy + 3 * ph / 4, w / 2, oy / 2, oy }')
  # $6..$12: red x y, yellow x y, band x y, band height
  r=0
  check "$1 red" $(($2 + $6)) $(($3 + $7)) "255,0,0" || r=1
  check "$1 yellow" $(($2 + $8)) $(($3 + $9)) "255,255,0" || r=1
  if [ "${12}" -ge 4 ]; then check "$1 black band" $(($2 + ${10})) $(($3 + ${11})) "0,0,0" || r=1; fi
  return $r
}
shoot() { x import -window root "$work/shot.png"; }
# shows GEOMETRY LEFT TOP WIDTH HEIGHT: the window stands at GEOMETRY and a
# screenshot shows the picture fitted into that rectangle.
shows() {
  kill -0 "$viewer_pid" 2>/dev/null || return 0  # reported below
  [ "$(geometry "$window")" = "$1" ] && shoot 2>/dev/null && probe=1 fitted "" "$2" "$3" "$4" "$5"
}

# Wait for the picture in the framed 1114 x 944 window at 83,40.
window=""
up() {
  kill -0 "$viewer_pid" 2>/dev/null || return 0
  window="$(x xdotool search --onlyvisible --pid "$viewer_pid" 2>/dev/null | head -n 1 || true)"
  [ -n "$window" ] && shoot 2>/dev/null && near "$(pixel $((83 + 278)) $((40 + 54 + 208)))" "255,0,0"
}
poll 30 up || true
kill -0 "$viewer_pid" 2>/dev/null || { cat "$work/viewer.log"; echo "viewer exited"; exit 1; }
[ -n "$window" ] || { echo "FAIL no window"; cat "$work/viewer.log"; exit 1; }
framed="$(geometry "$window")"
expect "framed geometry" "$framed" "83 40 1114 944"
title="$(title_of "$window")"
expect "framed decorations" "$(decorations "$window")" "framed"

for round in 1 2; do
  # A zoom step first: each switch fits the picture anew.
  x xdotool key z
  x xdotool key ctrl+d
  poll 20 shows "0 0 1280 1024" 0 0 1280 1024 || true
  expect "full $round geometry" "$(geometry "$window")" "0 0 1280 1024"
  expect "full $round decorations" "$(decorations "$window")" "none"
  expect "full $round drop target" "$(drop_target "$window")" "yes"
  expect "full $round title" "$(title_of "$window")" "$title"
  fitted "full $round" 0 0 1280 1024

  x xdotool key z
  x xdotool key ctrl+d
  poll 20 shows "$framed" 83 40 1114 944 || true
  expect "back $round geometry" "$(geometry "$window")" "$framed"
  expect "back $round decorations" "$(decorations "$window")" "framed"
  expect "back $round drop target" "$(drop_target "$window")" "yes"
  fitted "back $round" 83 40 1114 944
done
# Drag a file from another program (a drag source in the screen's upper
# left corner) to the middle of the screen and let go once the viewer has
# said it takes it; the source stays until the viewer has read the data,
# which the title naming the file shows.
drop() { # file expected-title
  # Started directly, so that $! is the source's own id.
  DISPLAY=":$display" "$drop_source" "$1" >"$work/source.log" 2>&1 &
  source_pid=$!
  source_up() { x xdotool search --onlyvisible --pid "$source_pid" >/dev/null 2>&1; }
  poll 30 source_up || { echo "FAIL the drag source's window never appeared"; fail=1; }
  x xdotool mousemove 60 60 mousedown 1
  for p in 80 120 200 300 400 500; do x xdotool mousemove $((p * 5 / 4)) "$p"; sleep 0.1; done
  x xdotool mousemove 640 512
  taken() { grep -q '^accepted' "$work/source.log"; }
  poll 20 taken || { echo "FAIL the viewer never accepted the drag"; fail=1; }
  x xdotool mouseup 1
  titled() { [ "$(title_of "$window")" = "$1" ]; }
  poll 20 titled "$2" || true
  kill "$source_pid" 2>/dev/null || true
  wait "$source_pid" 2>/dev/null || true
  source_pid=""
}
# picture_at X Y COLOUR: a screenshot shows COLOUR at X,Y.
picture_at() { shoot 2>/dev/null && probe=1 check "" "$1" "$2" "$3"; }
prefix="Moravel from Tarnwick Software      www.tarnwick.example      "
x xdotool key ctrl+d
full_screen() { [ "$(geometry "$window")" = "0 0 1280 1024" ]; }
poll 20 full_screen || true
drop "$work/first/cyan.jpg" "${prefix}cyan.jpg  (1/1)"
expect "drop in full display, title" "$(title_of "$window")" "${prefix}cyan.jpg  (1/1)"
poll 20 picture_at 640 512 "0,255,255" || true
check "drop in full display, picture" 640 512 "0,255,255"
x xdotool key ctrl+d
framed_again() { [ "$(geometry "$window")" = "$framed" ]; }
poll 20 framed_again || true
expect "after the drop, back geometry" "$(geometry "$window")" "$framed"
drop "$work/second/magenta.jpg" "${prefix}magenta.jpg  (1/1)"
expect "drop after full display, title" "$(title_of "$window")" "${prefix}magenta.jpg  (1/1)"
poll 20 picture_at 640 512 "255,0,255" || true
check "drop after full display, picture" 640 512 "255,0,255"

if [ -n "${MORAVEL_SCREENSHOT:-}" ]; then cp "$work/shot.png" "$MORAVEL_SCREENSHOT"; fi
exit $fail
