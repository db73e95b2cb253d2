#!/bin/sh
# Starts the real viewer under Xvfb on a 48-megapixel HEIC (made here with
# heif-enc), whose decode runs in the moravel-decode helper. The helper is
# stopped (SIGSTOP) as soon as it is seen, so the decode cannot end until
# the test lets it go, on any machine. Meanwhile F10 must be answered: the
# window title, as the X server holds it, becomes the short title of a
# window that shows no picture yet ("  (0/0) Auto"), which a window waiting
# for the decode would only write after the picture came, naming it. Then
# the helper goes on, and the picture comes: the title names it, with the
# slide-show mark F10 set, and the screen shows its colours.
# Usage: e2e_keys_during_decode.sh MORAVEL_BINARY
set -eu
viewer="$1"
work="$(mktemp -d)"
viewer_pid=""
xvfb_pid=""
helper=""
cleanup() {
  [ -z "$helper" ] || kill -CONT "$helper" 2>/dev/null || true
  kill "$viewer_pid" 2>/dev/null || true
  kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# A flat gradient encodes in a few seconds at this size and still takes the
# helper a while; how long does not matter, the helper is held.
mkdir -p "$work/album" "$work/config/Tarnwick"
convert -size 8000x6000 gradient:'#2040c0-#40c0e0' -quality 90 "$work/source.jpg"
heif-enc -q 40 -p preset=ultrafast "$work/source.jpg" -o "$work/album/big.heic" >"$work/heif-enc.log" 2>&1 ||
  { cat "$work/heif-enc.log"; echo "FAIL heif-enc"; exit 1; }
cat >"$work/config/Tarnwick/Moravel.conf" <<'CONF'
[General]
ImageTime=10
TransitionType=0
TransitionSpeed=100
BGColor=0
AutoLoop=1
CONF

. "$(dirname "$0")/../support/xvfb.sh"
. "$(dirname "$0")/../support/poll.sh"
start_xvfb "$work"
x() { DISPLAY=":$display" "$@"; }
XDG_CONFIG_HOME="$work/config" DISPLAY=":$display" QT_QPA_PLATFORM=xcb \
  "$viewer" "$work/album/big.heic" >"$work/viewer.log" 2>&1 &
viewer_pid=$!

# The helper, caught as soon as it runs: a tight loop, the decode takes the
# helper about a second here.
end=$(($(date +%s) + 30))
while [ -z "$helper" ] && [ "$(date +%s)" -lt "$end" ] && kill -0 "$viewer_pid" 2>/dev/null; do
  helper="$(pgrep -P "$viewer_pid" -x moravel-decode | head -n 1 || true)"
done
[ -n "$helper" ] && kill -STOP "$helper" 2>/dev/null ||
  { cat "$work/viewer.log"; echo "FAIL no decode helper was seen running"; exit 1; }
echo "ok   the helper $helper holds the decode"

title_of() { x xprop -id "$window" _NET_WM_NAME | sed -n 's/^_NET_WM_NAME([A-Z0-9_]*) = "\(.*\)"$/\1/p'; }
window=""
up() {
  window="$(x xdotool search --onlyvisible --pid "$viewer_pid" 2>/dev/null | head -n 1 || true)"
  [ -n "$window" ]
}
poll 30 up || true
[ -n "$window" ] || { cat "$work/viewer.log"; echo "FAIL the main window never appeared"; exit 1; }
fail=0
# The helper's limit on wall time is 15 s: a wait for the key stays well
# inside it.
x xdotool key F10
got=""
answered() { got="$(title_of)"; [ "$got" = "  (0/0) Auto" ]; }
poll 10 answered || true
if [ "$got" = "  (0/0) Auto" ]; then echo "ok   F10 answered during the decode: '$got'";
else echo "FAIL F10 during the decode: the title is '$got'"; fail=1; fi
state="$(sed -n 's/^State:\s*\([A-Z]\).*/\1/p' "/proc/$helper/status" 2>/dev/null || true)"
if [ "$state" = T ]; then echo "ok   the decode was still held then";
else echo "FAIL the helper was not held (state '$state')"; fail=1; fi

kill -CONT "$helper"
helper=""
arrived() { got="$(title_of)"; case "$got" in *"big.heic  (1/1) Slideshow") ;; *) false ;; esac; }
poll 30 arrived || true
case "$got" in
  *"big.heic  (1/1) Slideshow") echo "ok   the picture came: $got" ;;
  *) echo "FAIL the picture never came: '$got'"; fail=1 ;;
esac
# Its colours in the window's middle: blue-cyan, not the black of no picture.
set -- $(x xwininfo -id "$window" | awk '/Absolute upper-left X/ { l = $NF } /Absolute upper-left Y/ { t = $NF }
  /Width:/ { w = $NF } /Height:/ { h = $NF } END { print l + w / 2 - 4, t + h / 2 - 4 }')
box="9x9+$1+$2"
middle=""
painted() {
  middle="$(x import -window root -crop "$box" +repage \
    -resize '1x1!' -depth 8 txt:- 2>/dev/null | sed -n 's/.*srgb(\([0-9,]*\)).*/\1/p')"
  echo "$middle" | awk -F, '{ exit !($3 > 150 && $1 < 120) }'
}
poll 20 painted || true
if echo "$middle" | awk -F, '{ exit !($3 > 150 && $1 < 120) }'; then echo "ok   shown: $middle in the middle";
else echo "FAIL the middle of the window is '$middle'"; fail=1; fi
[ "$fail" -eq 0 ] || cat "$work/viewer.log"
exit $fail
