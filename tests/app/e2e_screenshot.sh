#!/bin/sh
# Starts the real viewer under Xvfb with a picture argument, takes a
# screenshot of the whole screen and checks that the picture's four coloured
# quadrants are on it, fitted to the window. Then reads the window titles as
# the X server holds them (what a window manager shows) and opens About from
# the popup menu to check its title and its place on the screen.
# Usage: e2e_screenshot.sh MORAVEL_BINARY
set -eu
viewer="$1"
work="$(mktemp -d)"
trap 'kill "$viewer_pid" 2>/dev/null || true; kill "$xvfb_pid" 2>/dev/null || true; rm -rf "$work"' EXIT

# Red, green, blue and yellow quadrants of 400 x 300.
convert -size 200x150 xc:'#ff0000' xc:'#00ff00' +append "$work/top.png"
convert -size 200x150 xc:'#0000ff' xc:'#ffff00' +append "$work/bottom.png"
convert "$work/top.png" "$work/bottom.png" -append -quality 95 "$work/quadrants.jpg"

# A free display number.
. "$(dirname "$0")/../support/xvfb.sh"
. "$(dirname "$0")/../support/poll.sh"
start_xvfb "$work"

DISPLAY=":$display" QT_QPA_PLATFORM=xcb "$viewer" "$work/quadrants.jpg" >"$work/viewer.log" 2>&1 &
viewer_pid=$!

# Wait until the window shows the picture (the red quadrant at the
# fitted window's upper left), then check every quadrant.
pixel() { # x y -> "r,g,b"
  convert "$work/shot.png" -format "%[fx:int(255*u.r)],%[fx:int(255*u.g)],%[fx:int(255*u.b)]" \
    -crop "1x1+$1+$2" +repage info:
}
near() { # "r,g,b" "r,g,b" -> success when each channel is within 40
  echo "$1 $2" | awk '{ split($1, a, ","); split($2, b, ",");
    for (i = 1; i <= 3; i++) { d = a[i] - b[i]; if (d < 0) d = -d; if (d > 40) exit 1 } }'
}
# The 1114 x 944 window centred on 1280 x 1024 (no window manager, no frame):
# left 83, top 40. A 400 x 300 picture fitted into it is 1114 x 835.5,
# centred vertically: 54 pixels of black above.
left=83; top=40
shown() {
  kill -0 "$viewer_pid" 2>/dev/null || return 0
  DISPLAY=":$display" import -window root "$work/shot.png" 2>/dev/null &&
    near "$(pixel $((left + 278)) $((top + 54 + 208)))" "255,0,0"
}
poll 30 shown || true
kill -0 "$viewer_pid" 2>/dev/null || { cat "$work/viewer.log"; echo "viewer exited"; exit 1; }
if ! near "$(pixel $((left + 278)) $((top + 54 + 208)))" "255,0,0"; then
  echo "picture never appeared; pixel at red quadrant: $(pixel $((left + 278)) $((top + 262)))"
  cat "$work/viewer.log"
  exit 1
fi
fail=0
check() { # name x y expected
  got="$(pixel "$2" "$3")"
  if near "$got" "$4"; then echo "ok   $1 at $2,$3: $got"; else echo "FAIL $1 at $2,$3: $got, expected $4"; fail=1; fi
}
# shows X,Y=R,G,B...: a new screenshot has each colour at its point.
shows() {
  x import -window root "$work/shot.png" 2>/dev/null || return 1
  for p in "$@"; do
    xy="${p%%=*}"
    near "$(pixel "${xy%,*}" "${xy#*,}")" "${p#*=}" || return 1
  done
}
check red          $((left + 278)) $((top + 54 + 208)) "255,0,0"
check green        $((left + 835)) $((top + 54 + 208)) "0,255,0"
check blue         $((left + 278)) $((top + 54 + 626)) "0,0,255"
check yellow       $((left + 835)) $((top + 54 + 626)) "255,255,0"
check black-above  $((left + 557)) $((top + 20))       "0,0,0"
check black-below  $((left + 557)) $((top + 930))      "0,0,0"

x() { DISPLAY=":$display" "$@"; }
# The title of a window as the X server holds it.
title_of() { # window id -> title
  x xprop -id "$1" _NET_WM_NAME | sed -n 's/^_NET_WM_NAME([A-Z0-9_]*) = "\(.*\)"$/\1/p'
}
# The viewer's visible top-level windows, one id a line.
windows() { x xdotool search --onlyvisible --pid "$viewer_pid" 2>/dev/null || true; }
expect_title() { # name window expected
  got="$(title_of "$2")"
  if [ "$got" = "$3" ]; then echo "ok   $1 title: $got"; else echo "FAIL $1 title: '$got', expected '$3'"; fail=1; fi
}

main_window="$(windows | head -n 1)"
six="      "
expect_title main "$main_window" "Moravel from Tarnwick Software${six}www.tarnwick.example${six}quadrants.jpg  (1/1)"

# The wheel: a notch away from the user (X button 4) zooms out by 8 %, so
# the fitted picture no longer reaches the window's left edge; two notches
# towards the user (button 5) zoom in past the fit (107 % of it: the first
# comes back to 99 %), and it does again and reaches above the fit's black
# band too.
x xdotool mousemove $((left + 557)) $((top + 472)) click 4
poll 20 shows "$((left + 20)),$((top + 472))=0,0,0" "$((left + 278)),$((top + 262))=255,0,0" || true
check wheel-away-black  $((left + 20)) $((top + 472)) "0,0,0"
check wheel-away-red    $((left + 278)) $((top + 262)) "255,0,0"
x xdotool click 5 click 5
poll 20 shows "$((left + 20)),$((top + 262))=255,0,0" "$((left + 278)),$((top + 40))=255,0,0" || true
check wheel-towards-red $((left + 20)) $((top + 262)) "255,0,0"
check wheel-towards-top $((left + 278)) $((top + 40)) "255,0,0"

# About: right click for the menu, then, once it is up, the item above
# "Exit (ESC)".
x xdotool mousemove $((left + 557)) $((top + 472)) click 3
other=""
another() { other="$(windows | grep -v -x "$main_window" | head -n 1)"; [ -n "$other" ]; }
poll 20 another || { echo "FAIL the menu never appeared"; fail=1; }
menu="$other"
x xdotool key Up Up Return
about=""
# The About window: a window of the viewer's other than the main one and
# the menu, which is gone by then.
dialog() { about="$(windows | grep -v -x -e "$main_window" -e "${menu:-none}" | head -n 1)"; [ -n "$about" ]; }
poll 20 dialog || true
if [ -z "$about" ]; then
  echo "FAIL About window never appeared"; fail=1
else
  expect_title about "$about" "About"
  # Centred on the 1280 x 1024 screen (no window manager, so no frame).
  geometry="$(x xwininfo -id "$about" | awk '/Absolute upper-left X/ { l = $NF } /Absolute upper-left Y/ { t = $NF }
    /Width:/ { w = $NF } /Height:/ { h = $NF } END { print l, t, w, h }')"
  set -- $geometry
  cx=$(( 2 * $1 + $3 )); cy=$(( 2 * $2 + $4 ))  # twice the centre
  if [ $((cx - 1280)) -ge -2 ] && [ $((cx - 1280)) -le 2 ] && [ $((cy - 1024)) -ge -2 ] && [ $((cy - 1024)) -le 2 ]; then
    echo "ok   about centred on the screen: $geometry"
  else
    echo "FAIL about not centred on the screen: left top width height = $geometry"; fail=1
  fi
  x import -window root "$work/about.png" 2>/dev/null || true
  x xdotool key Return
fi
if [ -n "${MORAVEL_SCREENSHOT:-}" ]; then
  cp "$work/shot.png" "$MORAVEL_SCREENSHOT"
  [ -f "$work/about.png" ] && cp "$work/about.png" "${MORAVEL_SCREENSHOT%.png}-about.png"
fi
exit $fail
