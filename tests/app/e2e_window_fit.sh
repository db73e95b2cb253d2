#!/bin/sh
# The main window on screens smaller and larger than its creation size,
# under Xvfb (no window manager, so no frame): on 1366 x 768 it takes the
# screen's height and keeps its width, centred; on 1920 x 1080 it keeps
# 1114 x 944, centred. Ctrl+D four times in a row: full screen, back to the
# same place and size, and again.
# Usage: e2e_window_fit.sh MORAVEL_BINARY
set -eu
viewer="$1"
work="$(mktemp -d)"
viewer_pid=""
xvfb_pid=""
cleanup() {
  for pid in $viewer_pid $xvfb_pid; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
. "$(dirname "$0")/../support/xvfb.sh"
convert -size 640x480 gradient:red-blue "$work/a.jpg"

fail=0
expect() { # name got expected
  if [ "$2" = "$3" ]; then echo "ok   $1: $2"; else echo "FAIL $1: '$2', expected '$3'"; fail=1; fi
}
x() { DISPLAY=":$display" "$@"; }
geometry() { # window -> "left top width height"
  x xwininfo -id "$1" | awk '/Absolute upper-left X/ { l = $NF } /Absolute upper-left Y/ { t = $NF }
    /Width:/ { w = $NF } /Height:/ { h = $NF } END { print l, t, w, h }'
}
# wait_geometry WINDOW EXPECTED: up to 20 s for the window to stand there.
wait_geometry() {
  for _ in $(seq 200); do
    [ "$(geometry "$1")" = "$2" ] && return 0
    kill -0 "$viewer_pid" 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}

# screen, the window's expected place and size on it
for case in "1366x768 126 0 1114 768" "1920x1080 403 68 1114 944"; do
  set -- $case
  screen="$1"
  shift
  placed="$*"
  W="${screen%x*}"
  H="${screen#*x}"
  start_xvfb "$work" "${screen}x24"
  DISPLAY=":$display" QT_QPA_PLATFORM=xcb XDG_CONFIG_HOME="$work/config" "$viewer" "$work/a.jpg" \
    >"$work/viewer.log" 2>&1 &
  viewer_pid=$!
  window=""
  for _ in $(seq 200); do
    window="$(x xdotool search --onlyvisible --pid "$viewer_pid" 2>/dev/null | head -n 1 || true)"
    [ -n "$window" ] && break
    kill -0 "$viewer_pid" 2>/dev/null || break
    sleep 0.1
  done
  [ -n "$window" ] || { echo "FAIL $screen: no window"; cat "$work/viewer.log"; exit 1; }
  wait_geometry "$window" "$placed" || true
  expect "$screen: opened" "$(geometry "$window")" "$placed"
  for round in 1 2; do
    x xdotool key ctrl+d
    wait_geometry "$window" "0 0 $W $H" || true
    expect "$screen: full $round" "$(geometry "$window")" "0 0 $W $H"
    x xdotool key ctrl+d
    wait_geometry "$window" "$placed" || true
    expect "$screen: back $round" "$(geometry "$window")" "$placed"
  done
  kill "$viewer_pid" "$xvfb_pid" 2>/dev/null || true
  wait "$viewer_pid" "$xvfb_pid" 2>/dev/null || true
  viewer_pid=""
  xvfb_pid=""
done
exit $fail
