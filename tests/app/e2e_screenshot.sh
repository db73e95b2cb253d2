#!/bin/sh
# Starts the real viewer under Xvfb with a picture argument, takes a
# screenshot of the whole screen and checks that the picture's four coloured
# quadrants are on it, fitted to the window.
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
display=90
while [ -e "/tmp/.X11-unix/X$display" ] || [ -e "/tmp/.X$display-lock" ]; do display=$((display + 1)); done
Xvfb ":$display" -screen 0 1280x1024x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X$display" ] && break; sleep 0.1; done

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
ok=0
for _ in $(seq 100); do
  sleep 0.2
  kill -0 "$viewer_pid" 2>/dev/null || { cat "$work/viewer.log"; echo "viewer exited"; exit 1; }
  DISPLAY=":$display" import -window root "$work/shot.png" 2>/dev/null || continue
  if near "$(pixel $((left + 278)) $((top + 54 + 208)))" "255,0,0"; then ok=1; break; fi
done
if [ "$ok" -ne 1 ]; then
  echo "picture never appeared; pixel at red quadrant: $(pixel $((left + 278)) $((top + 262)))"
  cat "$work/viewer.log"
  exit 1
fi
fail=0
check() { # name x y expected
  got="$(pixel "$2" "$3")"
  if near "$got" "$4"; then echo "ok   $1 at $2,$3: $got"; else echo "FAIL $1 at $2,$3: $got, expected $4"; fail=1; fi
}
check red          $((left + 278)) $((top + 54 + 208)) "255,0,0"
check green        $((left + 835)) $((top + 54 + 208)) "0,255,0"
check blue         $((left + 278)) $((top + 54 + 626)) "0,0,255"
check yellow       $((left + 835)) $((top + 54 + 626)) "255,255,0"
check black-above  $((left + 557)) $((top + 20))       "0,0,0"
check black-below  $((left + 557)) $((top + 930))      "0,0,0"
if [ -n "${MORAVEL_SCREENSHOT:-}" ]; then cp "$work/shot.png" "$MORAVEL_SCREENSHOT"; fi
exit $fail
