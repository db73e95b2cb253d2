#!/bin/sh
# Installs the build into a prefix under the build folder and drives the
# INSTALLED viewer as a person would, under Xvfb: it starts on a folder of
# three pictures and gets Page Down, End, Home, Ctrl+R, Z, Ctrl+W, F10,
# Ctrl+I, Ctrl+D, a menu item chosen after a right click, F1 and Esc. Each
# effect is checked from pixels of a screenshot and from the window title
# as the X server holds it. F1 must hand the manual installed in the share
# folder to xdg-open (a stand-in that records its arguments).
#   e2e_installed.sh BUILD_DIR
set -eu
build="$(cd "$1" && pwd)"
work="$(mktemp -d "$build/e2e-installed.XXXXXX")"
viewer_pid=""
xvfb_pid=""
trap 'kill "$viewer_pid" 2>/dev/null || true; kill "$xvfb_pid" 2>/dev/null || true; rm -rf "$work"' EXIT
prefix="$work/prefix"
cmake --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1 ||
  { cat "$work/install.log"; echo "FAIL cmake --install"; exit 1; }
viewer="$prefix/bin/moravel"

# Three 400 x 300 pictures: the top half red, green or blue, the bottom
# half white, so a quarter turn shows which way it went.
mkdir -p "$work/album" "$work/config/Tarnwick" "$work/bin"
for p in a:'#ff0000' b:'#00ff00' c:'#0000ff'; do
  convert -size 400x150 xc:"${p#*:}" -size 400x150 xc:white -append -quality 95 "$work/album/${p%%:*}.jpg"
done
# A cross fade of 100 ms, a show that would advance only after 10 s.
cat >"$work/config/Tarnwick/Moravel.conf" <<'CONF'
[General]
ImageTime=10
TransitionType=1
TransitionSpeed=100
BGColor=0
AutoLoop=0
AutoRotate=1
EXIFBackground=1
Fontname=Liberation Sans
Fontsize=12
Fontcolor=16777215
Fontbold=0
Fontitalic=0
CONF
# The browser launcher the desktop would run, recording what it is given.
cat >"$work/bin/xdg-open" <<SH
#!/bin/sh
printf '%s\n' "\$@" >"$work/xdg-open.args"
SH
chmod +x "$work/bin/xdg-open"

. "$(dirname "$0")/../support/xvfb.sh"
. "$(dirname "$0")/../support/poll.sh"
start_xvfb "$work"
x() { DISPLAY=":$display" "$@"; }
(cd "$work" && PATH="$work/bin:$PATH" XDG_CONFIG_HOME="$work/config" DISPLAY=":$display" \
  QT_QPA_PLATFORM=xcb exec "$viewer" "$work/album/a.jpg") >"$work/viewer.log" 2>&1 &
viewer_pid=$!

fail=0
title_of() { x xprop -id "$1" _NET_WM_NAME | sed -n 's/^_NET_WM_NAME([A-Z0-9_]*) = "\(.*\)"$/\1/p'; }
geometry() { # window -> "left top width height"
  x xwininfo -id "$1" | awk '/Absolute upper-left X/ { l = $NF } /Absolute upper-left Y/ { t = $NF }
    /Width:/ { w = $NF } /Height:/ { h = $NF } END { print l, t, w, h }'
}
pixel() { # x y -> "r,g,b" of the last screenshot
  convert "$work/shot.png" -format "%[fx:int(255*u.r)],%[fx:int(255*u.g)],%[fx:int(255*u.b)]" \
    -crop "1x1+$1+$2" +repage info:
}
near() { # "r,g,b" "r,g,b" -> success when each channel is within 40
  echo "$1 $2" | awk '{ split($1, a, ","); split($2, b, ",");
    for (i = 1; i <= 3; i++) { d = a[i] - b[i]; if (d < 0) d = -d; if (d > 40) exit 1 } }'
}
shoot() { x import -window root "$work/shot.png"; }
# Waits up to 20 s for every "x,y=r,g,b" given (window coordinates) to
# show, so a transition has ended; reports each point as it last stood.
shows() { # point...
  shoot
  for p in "$@"; do
    xy="${p%%=*}"
    near "$(pixel $((left + ${xy%,*})) $((top + ${xy#*,})))" "${p#*=}" || return 1
  done
}
expect_pixels() { # name point...
  name="$1"; shift
  poll 20 shows "$@" || true
  for p in "$@"; do
    xy="${p%%=*}"
    got="$(pixel $((left + ${xy%,*})) $((top + ${xy#*,})))"
    if near "$got" "${p#*=}"; then echo "ok   $name at $xy: $got";
    else echo "FAIL $name at $xy: $got, expected ${p#*=}"; fail=1; fi
  done
}
expect_title() { # name expected: waits up to 20 s for it
  got=""
  titled() { got="$(title_of "$window")"; [ "$got" = "$1" ]; }
  poll 20 titled "$2" || true
  if [ "$got" = "$2" ]; then echo "ok   $1 title: $got"; else echo "FAIL $1 title: '$got', expected '$2'"; fail=1; fi
}
key() { x xdotool key "$@"; }

window=""
up() {
  kill -0 "$viewer_pid" 2>/dev/null || return 0
  window="$(x xdotool search --onlyvisible --pid "$viewer_pid" 2>/dev/null | head -n 1 || true)"
  [ -n "$window" ]
}
poll 30 up || true
kill -0 "$viewer_pid" 2>/dev/null || { cat "$work/viewer.log"; echo "FAIL the installed viewer exited"; exit 1; }
[ -n "$window" ] || { cat "$work/viewer.log"; echo "FAIL the main window never appeared"; exit 1; }
set -- $(geometry "$window")
left=$1; top=$2
[ "$3 $4" = "1114 944" ] || { echo "FAIL window size $3 x $4, expected 1114 x 944"; fail=1; }
x xdotool mousemove $((left + 557)) $((top + 472))
x xdotool windowfocus --sync "$window" 2>/dev/null || true

long="Moravel from Tarnwick Software      www.tarnwick.example      "
# A 400 x 300 picture fitted to 1114 x 944: 1114 x 836 from y = 54; the
# top half's middle at 557,262, the bottom half's at 557,680; black above.
landscape() { # name colour
  expect_pixels "$1" "557,262=$2" "557,680=255,255,255" "557,20=0,0,0"
}
landscape "start" "255,0,0"
expect_title "start" "${long}a.jpg  (1/3)"
key Next
landscape "Page Down" "0,255,0"
expect_title "Page Down" "${long}b.jpg  (2/3)"
key End
landscape "End" "0,0,255"
expect_title "End" "${long}c.jpg  (3/3)"
key Home
landscape "Home" "255,0,0"
expect_title "Home" "${long}a.jpg  (1/3)"

# A quarter turn clockwise, fitted: 708 x 944 from x = 203, the red half
# on the right, the white one on the left, black at the sides.
key ctrl+r
expect_pixels "Ctrl+R" "735,472=255,0,0" "380,472=255,255,255" "100,472=0,0,0" "195,472=0,0,0"
# Z: 10 points more, 738 wide from x = 188, so x = 195 is now picture.
key z
expect_pixels "Z" "195,472=255,255,255" "100,472=0,0,0" "735,472=255,0,0"

key ctrl+w
expect_title "Ctrl+W" "${long}a.jpg  (1/3) Slideshow"
key F10
expect_title "F10" "a.jpg  (1/3)"

# Ctrl+I: white overlay text on the black margin at the view's top left.
white_in_corner() {
  convert "$work/shot.png" -crop "150x20+$((left + 6))+$((top + 6))" +repage -colorspace gray \
    -threshold 60% -format "%[fx:int(mean*3000)]" info:
}
shoot
before="$(white_in_corner)"
key ctrl+i
after=0
overlay() { shoot; after="$(white_in_corner)"; [ "$after" -gt 30 ]; }
poll 20 overlay || true
if [ "$before" -eq 0 ] && [ "$after" -gt 30 ]; then echo "ok   Ctrl+I: overlay text $after of 3000 pixels, $before before";
else echo "FAIL Ctrl+I: overlay text $after of 3000 pixels, $before before"; fail=1; fi

# Ctrl+D: the whole 1280 x 1024 screen, the turned picture fitted anew
# (768 x 1024 from x = 256); Ctrl+D again: the framed window as it was.
at() { [ "$(geometry "$window")" = "$1" ]; }
key ctrl+d
poll 20 at "0 0 1280 1024" || true
set -- $(geometry "$window")
if [ "$*" = "0 0 1280 1024" ]; then echo "ok   Ctrl+D geometry: $*"; else echo "FAIL Ctrl+D geometry: $*"; fail=1; fi
saved_left=$left; saved_top=$top
left=0; top=0
expect_pixels "Ctrl+D" "900,512=255,0,0" "450,512=255,255,255" "200,512=0,0,0"
key ctrl+d
left=$saved_left; top=$saved_top
poll 20 at "$left $top 1114 944" || true
set -- $(geometry "$window")
if [ "$*" = "$left $top 1114 944" ]; then echo "ok   Ctrl+D again geometry: $*"; else echo "FAIL Ctrl+D again geometry: $*"; fail=1; fi

# The menu: right click, then "Rotate CounterCW", the fourth item (Open
# File..., Save As..., Rotate Clockwise, Rotate CounterCW): upright again.
x xdotool mousemove $((left + 557)) $((top + 472)) click 3
menu() { x xdotool search --onlyvisible --pid "$viewer_pid" 2>/dev/null | grep -q -v -x "$window"; }
poll 20 menu || { echo "FAIL the menu never appeared"; fail=1; }
key Down Down Down Down Return
landscape "menu Rotate CounterCW" "255,0,0"

# F1: the installed manual, from the share folder, at its contents.
key F1
got=""
opened() { [ -s "$work/xdg-open.args" ]; }
poll 20 opened && got="$(cat "$work/xdg-open.args")"
want="file://$prefix/share/moravel/Moravel.html#contents"
if [ "$got" = "$want" ]; then echo "ok   F1 opens $got"; else echo "FAIL F1 opened '$got', expected '$want'"; fail=1; fi

# Esc ends the program at once.
key Escape
ended=0
gone() { ! kill -0 "$viewer_pid" 2>/dev/null; }
poll 20 gone && ended=1
if [ "$ended" -eq 1 ]; then echo "ok   Esc ended the program"; else echo "FAIL the program still runs after Esc"; fail=1; fi
[ "$fail" -eq 0 ] || cat "$work/viewer.log"
exit $fail
