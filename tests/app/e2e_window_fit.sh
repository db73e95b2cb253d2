#!/bin/sh
# The main window on screens smaller and larger than its creation size,
# under Xvfb: without a window manager (no frame), on 1366 x 768 it takes
# the screen's height and keeps its width, centred, and on 1920 x 1080 it
# keeps 1114 x 944, centred; under openbox at 1366 x 768, its frame (as the
# window manager gives it in _NET_FRAME_EXTENTS) included. Then full display
# twice there and back: the whole screen, and the same place and size again.
# Usage: e2e_window_fit.sh MORAVEL_BINARY
set -eu
viewer="$1"
work="$(mktemp -d)"
viewer_pid=""
wm_pid=""
xvfb_pid=""
cleanup() {
  for pid in $viewer_pid $wm_pid $xvfb_pid; do kill "$pid" 2>/dev/null || true; done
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
geometry() { # window -> "left top width height" of its client area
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

# check SCREEN WM [PLACED]: the viewer on a fresh Xvfb of SCREEN, under
# openbox when WM is "openbox", expected at PLACED ("left top width height"
# of the client area; from the frame extents when not given).
check() {
  screen="$1"
  wm="$2"
  placed="${3:-}"
  W="${screen%x*}"
  H="${screen#*x}"
  start_xvfb "$work" "${screen}x24"
  if [ "$wm" = openbox ]; then
    x openbox >"$work/wm.log" 2>&1 &
    wm_pid=$!
    for _ in $(seq 100); do
      x xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
      sleep 0.1
    done
  fi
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
  [ -n "$window" ] || { echo "FAIL $screen $wm: no window"; cat "$work/viewer.log"; exit 1; }
  if [ -z "$placed" ]; then
    # The frame as the window manager tells it: left, right, top, bottom.
    extents=""
    for _ in $(seq 100); do
      extents="$(x xprop -id "$window" _NET_FRAME_EXTENTS | sed -n 's/.* = \([0-9]*\), \([0-9]*\), \([0-9]*\), \([0-9]*\)$/\1 \2 \3 \4/p')"
      [ -n "$extents" ] && break
      sleep 0.1
    done
    [ -n "$extents" ] || { echo "FAIL $screen $wm: no frame extents"; exit 1; }
    placed="$(echo "$extents" | awk -v W="$W" -v H="$H" '{
      ow = 1114 + $1 + $2; if (ow > W) ow = W; oh = 944 + $3 + $4; if (oh > H) oh = H
      print int((W - ow) / 2) + $1, int((H - oh) / 2) + $3, ow - $1 - $2, oh - $3 - $4 }')"
    echo "     $screen $wm: frame $extents"
  fi
  wait_geometry "$window" "$placed" || true
  expect "$screen $wm: opened" "$(geometry "$window")" "$placed"
  for round in 1 2; do
    x xdotool key ctrl+d
    wait_geometry "$window" "0 0 $W $H" || true
    expect "$screen $wm: full $round" "$(geometry "$window")" "0 0 $W $H"
    x xdotool key ctrl+d
    wait_geometry "$window" "$placed" || true
    expect "$screen $wm: back $round" "$(geometry "$window")" "$placed"
  done
  for pid in $viewer_pid $wm_pid $xvfb_pid; do kill "$pid" 2>/dev/null || true; done
  wait $viewer_pid $wm_pid $xvfb_pid 2>/dev/null || true
  viewer_pid=""
  wm_pid=""
  xvfb_pid=""
}

check 1366x768 none "126 0 1114 768"
check 1920x1080 none "403 68 1114 944"
check 1366x768 openbox
exit $fail
