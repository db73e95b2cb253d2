#!/bin/sh
# Starts the real viewer under Xvfb with a picture, turns it with Ctrl+R,
# opens Save As with Ctrl+S, types a name ending in .png while the TIFF type
# is selected, confirms, and checks the written file: a PNG of the turned
# picture at its own size.
# Usage: e2e_save_as.sh MORAVEL_BINARY
set -eu
viewer="$1"
work="$(mktemp -d)"
viewer_pid=""
xvfb_pid=""
trap 'kill "$viewer_pid" 2>/dev/null || true; kill "$xvfb_pid" 2>/dev/null || true; rm -rf "$work"' EXIT

# 60 x 40: the left half red, the right half blue.
convert -size 30x40 xc:'#ff0000' xc:'#0000ff' +append -quality 95 "$work/halves.jpg"

. "$(dirname "$0")/../support/xvfb.sh"
. "$(dirname "$0")/../support/poll.sh"
start_xvfb "$work"
x() { DISPLAY=":$display" "$@"; }

DISPLAY=":$display" QT_QPA_PLATFORM=xcb "$viewer" "$work/halves.jpg" >"$work/viewer.log" 2>&1 &
viewer_pid=$!
windows() { x xdotool search --onlyvisible --pid "$viewer_pid" 2>/dev/null || true; }
title_of() { x xprop -id "$1" _NET_WM_NAME | sed -n 's/^_NET_WM_NAME([A-Z0-9_]*) = "\(.*\)"$/\1/p'; }
# The window up with the picture loaded: its title names it.
main_window=""
loaded() {
  kill -0 "$viewer_pid" 2>/dev/null || return 0
  main_window="$(windows | head -n 1)"
  [ -n "$main_window" ] && case "$(title_of "$main_window")" in *"halves.jpg  (1/1)") ;; *) false ;; esac
}
poll 30 loaded || true
kill -0 "$viewer_pid" 2>/dev/null || { cat "$work/viewer.log"; echo "viewer exited"; exit 1; }
[ -n "$main_window" ] || { echo "FAIL the viewer's window never appeared"; cat "$work/viewer.log"; exit 1; }

# The pointer over the window gives it the keyboard (no window manager);
# the keys are taken in order, the turn before the dialog.
x xdotool mousemove 640 512
x xdotool key ctrl+r
x xdotool key ctrl+s
dialog=""
opened() { dialog="$(windows | grep -v -x "$main_window" | head -n 1)"; [ -n "$dialog" ]; }
poll 20 opened || true
[ -n "$dialog" ] || { echo "FAIL the Save As dialog never appeared"; cat "$work/viewer.log"; exit 1; }
title="$(title_of "$dialog")"
[ "$title" = "Save As..." ] || { echo "FAIL dialog title: '$title'"; exit 1; }
echo "ok   dialog: $title"
eval "$(x xdotool getwindowgeometry --shell "$dialog")"
x xdotool mousemove $((X + WIDTH / 2)) $((Y + HEIGHT / 2))
# Keys go to the window that has the X input focus, which the dialog takes
# when it is shown: the name is typed once it has.
focused() { [ "$(x xdotool getwindowfocus -f 2>/dev/null)" = "$dialog" ]; }
poll 20 focused || echo "note: the dialog never took the input focus ($(x xdotool getwindowfocus -f 2>/dev/null))"
x xdotool key ctrl+a
x xdotool type --delay 20 "$work/copy.png"
x xdotool key Return

# The file appears whole (the viewer writes it aside and links it in).
written() { [ -e "$work/copy.png" ]; }
poll 20 written || { echo "FAIL nothing written"; ls -la "$work"; cat "$work/viewer.log"; exit 1; }
fail=0
got="$(identify -format '%m %w %h' "$work/copy.png")"
if [ "$got" = "PNG 40 60" ]; then echo "ok   written: $got"; else echo "FAIL written: '$got', expected 'PNG 40 60'"; fail=1; fi
# Turned clockwise, the left half (red) is on top.
pixel() { convert "$work/copy.png" -format "%[fx:int(255*u.r)],%[fx:int(255*u.g)],%[fx:int(255*u.b)]" -crop "1x1+$1+$2" +repage info:; }
near() { echo "$1 $2" | awk '{ split($1, a, ","); split($2, b, ",");
    for (i = 1; i <= 3; i++) { d = a[i] - b[i]; if (d < 0) d = -d; if (d > 40) exit 1 } }'; }
for spot in "20 8 255,0,0" "20 52 0,0,255"; do
  set -- $spot
  got="$(pixel "$1" "$2")"
  if near "$got" "$3"; then echo "ok   $1,$2: $got"; else echo "FAIL $1,$2: $got, expected $3"; fail=1; fi
done
# The viewer keeps running.
kill -0 "$viewer_pid" 2>/dev/null || { echo "FAIL the viewer exited"; fail=1; }
exit "$fail"
