#!/bin/sh
# The real viewer as a Wayland client of weston, counting the buffers it
# commits for its main window (WAYLAND_DEBUG=1 logs every request) during
# transitions: about one for each frame the compositor asks for (its frame
# callbacks), not a stream of frames it has no refresh to show them in, nor
# too few to animate:
# - under the headless backend, started without a picture in a folder of
#   three: the start-up title "(0/3)" and the title picture's transition
#   (pixelization, 1600 ms);
# - under the X11 backend inside Xvfb, whose input xdotool can drive (the
#   headless backend has none): a step (Page Down, a 1000 ms cross fade), the
#   slide show's advance (Ctrl+W) and a step in full display (Ctrl+D), the
#   window title following the pictures.
# Bounds: at least 20 buffers a second of transition (these compositors ask
# for 38 to 48), at most 1.25 a 60 Hz refresh plus a few for the window's
# own paints.
# Each step waits for the state it brings (a title, the buffers' end, a
# request in the log), not for a fixed time.
# Skipped (exit 77) when weston is not installed.
# Usage: e2e_wayland.sh MORAVEL_BINARY
set -eu
viewer="$1"
command -v weston >/dev/null 2>&1 || { echo "SKIP weston is not installed"; exit 77; }
work="$(mktemp -d)"
runtime="$work/runtime"
mkdir -m 700 "$runtime"
viewer_pid=""
weston_pid=""
xvfb_pid=""
# One kill a process: kill stops at an empty argument.
cleanup() {
  for pid in $viewer_pid $weston_pid $xvfb_pid; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$work/album" "$work/config/Tarnwick"
convert -size 640x480 gradient:red-blue "$work/album/a.jpg"
convert -size 640x480 gradient:green-yellow "$work/album/b.jpg"
convert -size 640x480 gradient:white-black "$work/album/c.jpg"
cat >"$work/config/Tarnwick/Moravel.conf" <<'CONF'
[General]
ImageTime=2
TransitionType=1
TransitionSpeed=1000
AutoLoop=1
CONF

fail=0
ok() { echo "ok   $*"; }
bad() { echo "FAIL $*"; fail=1; }

. "$(dirname "$0")/../support/poll.sh"
# start_weston, last_title and press
. "$(dirname "$0")/../support/weston.sh"
# The viewer runs; a state to wait for ends the wait early when it has died.
running() { kill -0 "$viewer_pid" 2>/dev/null; }

# start_album_viewer SOCKET LOG [ARGS...]: in the album folder, its start-up
# folder.
start_album_viewer() {
  socket="$1"
  log="$2"
  shift 2
  (cd "$work/album" && XDG_RUNTIME_DIR="$runtime" WAYLAND_DISPLAY="$socket" QT_QPA_PLATFORM=wayland \
    XDG_CONFIG_HOME="$work/config" WAYLAND_DEBUG=1 exec "$viewer" "$@") >"$log" 2>&1 &
  viewer_pid=$!
}

# attaches LOG FROM_LINE [TO_LINE]: for each buffer attached to the main
# window's surface after line FROM_LINE (up to TO_LINE, when given),
# "milliseconds width height paced", paced 1
# when the compositor's frame callback came since the attach before it (the
# compositor asked for this frame), 0 when the buffer went after another
# one the compositor had not yet shown. The main window is the toplevel
# whose title begins with "Moravel".
attaches() {
  awk -v from="$2" -v to="${3:-}" '
    function num(s, pre,   i, r) {
      i = index(s, pre); if (i == 0) return ""
      r = substr(s, i + length(pre)); sub(/[^0-9].*/, "", r); return r
    }
    # The time stamp: "[%7u.%03u]", padded with blanks while below a million.
    { t = $0; sub(/\].*/, "", t); gsub(/[[ ]/, "", t) }
    index($0, ".get_xdg_surface(new id xdg_surface@") {
      xs[num($0, "new id xdg_surface@")] = num($0, ", wl_surface@") }
    index($0, ".get_toplevel(new id xdg_toplevel@") {
      top[num($0, "new id xdg_toplevel@")] = xs[num($0, "-> xdg_surface@")] }
    index($0, ".set_title(\"Moravel") { main = top[num($0, "-> xdg_toplevel@")] }
    index($0, ".create_buffer(new id wl_buffer@") {
      split(substr($0, index($0, "create_buffer(")), a, /[(), @]+/); w[a[5]] = a[7]; h[a[5]] = a[8] }
    main != "" && index($0, "-> wl_surface@" main ".frame(new id wl_callback@") {
      frame[num($0, "new id wl_callback@")] = 1 }
    index($0, ".done(") && !index($0, "->") && frame[num($0, "wl_callback@")] {
      delete frame[num($0, "wl_callback@")]; done = 1 }
    main != "" && index($0, "-> wl_surface@" main ".attach(wl_buffer@") {
      if (NR > from && (to == "" || NR <= to)) { b = num($0, ".attach(wl_buffer@"); print t, w[b], h[b], (seen && !done) ? 0 : 1 }
      seen = 1; done = 0 }
  ' "$1"
}

# judge WHAT LOG FROM_LINE DURATION_MS [TO_LINE]: the buffers committed
# after FROM_LINE (up to TO_LINE) against the bounds for a transition of DURATION_MS, and how many
# went to the compositor before it had shown the one before: at most one in
# five (frames the clock ticked while the compositor's frame was late, the
# window's thread held up for 100 ms); drawing as fast as it can, the viewer
# sent five out of six so.
judge() {
  attaches "$2" "$3" "${5:-}" >"$work/attached"
  set -- "$1" "$2" "$3" "$4" $(awk '
    NR == 1 { first = $1 } { if (NR > 1 && $1 - last > gap) gap = $1 - last; last = $1 }
    $4 == 0 { unasked++ }
    END { printf "%d %d %d %d\n", NR, last - first, gap, unasked }' "$work/attached")
  low=$(( $4 * 20 / 1000 ))
  high=$(( $4 * 60 * 5 / 4 / 1000 + 6 ))
  summary="$5 buffers over $6 ms, largest gap $7 ms (bounds $low to $high), $8 before the last was shown"
  if [ "$5" -ge "$low" ] && [ "$5" -le "$high" ] && [ $(( $8 * 5 )) -le "$5" ]; then
    ok "$1: $summary"
  else
    bad "$1: $summary"
  fi
}

prefix="Moravel from Tarnwick Software      www.tarnwick.example      "
# expect_title WHAT LOG TITLE: the window's last title becomes TITLE, whole.
expect_title() {
  titled() { [ "$(last_title "$2")" = "$3" ] || ! running; }
  if poll 20 titled "$@" && [ "$(last_title "$2")" = "$3" ]; then ok "$1: $3"; else
    bad "$1: '$(last_title "$2")', expected '$3'"; fi
}
# settled LOG FROM: the main window has had a buffer since line FROM and no
# new one for a second: a transition has ended, the window standing still
# commits nothing.
wait_settled() {
  count=-1
  since=0
  end=$(($(date +%s) + 30))
  while [ "$(date +%s)" -lt "$end" ] && running; do
    now=$(attaches "$1" "$2" | wc -l)
    if [ "$now" -ne "$count" ]; then
      count=$now
      since=$(date +%s%3N)
    elif [ "$now" -gt 0 ] && [ $(($(date +%s%3N) - since)) -ge 1000 ]; then
      return 0
    fi
    sleep 0.1
  done
  return 1
}
# settle WHAT LOG FROM: as wait_settled, a failure when it does not.
settle() { wait_settled "$2" "$3" || bad "$1: the window's buffers did not come to a stop"; }
# title_line LOG FROM TITLE: the number of the first line after FROM that
# sets the window title to TITLE, empty when none does.
title_line() {
  awk -v from="$2" -v t="set_title(\"$3\")" 'NR > from && substr($0, length($0) - length(t) + 1) == t { print NR; exit }' "$1"
}
# requested LOG FROM REQUEST: the viewer sent REQUEST on its toplevel after
# line FROM.
requested() { tail -n +"$(($2 + 1))" "$1" | grep -q "xdg_toplevel@[0-9]*\.$3("; }

# --- Headless: the title picture's transition at start-up.
start_weston headless --backend=headless-backend.so --width=1280 --height=1024
start_album_viewer headless "$work/title.log"
# The creation caption lasts only until the title picture's load names the
# position, 0 of the start-up folder's three pictures: that title stays.
expect_title "title picture" "$work/title.log" "${prefix}  (0/3)"
settle "title picture" "$work/title.log" 0
running || { tail -n 20 "$work/title.log"; bad "the viewer exited"; }
judge "title picture transition (1600 ms)" "$work/title.log" 0 1600
kill "$viewer_pid" "$weston_pid" 2>/dev/null || true
wait "$viewer_pid" "$weston_pid" 2>/dev/null || true
viewer_pid=""
weston_pid=""

# --- Under the X11 backend: steps, the slide show, full display.
. "$(dirname "$0")/../support/xvfb.sh"
start_xvfb "$work" 1600x1200x24
x() { DISPLAY=":$display" "$@"; }
DISPLAY=":$display" start_weston nested --backend=x11-backend.so --use-pixman --width=1400 --height=1100
compositor=""
weston_window() { compositor="$(x xdotool search --class Weston 2>/dev/null | head -n 1 || true)"; [ -n "$compositor" ]; }
poll 30 weston_window || { echo "FAIL weston's window never appeared"; exit 1; }

log="$work/steps.log"
start_album_viewer nested "$log" "$work/album/a.jpg"
expect_title "opened" "$log" "${prefix}a.jpg  (1/3)"
here() { wc -l <"$log"; }
# Weston passes keys on while its X window has the X server's focus, which
# it sometimes does not get at the first try: Shift goes until the viewer
# hears it, the focus moving to weston's window (and away and back) meanwhile.
root="$(x xwininfo -root | awk '/Window id:/ { print $4; exit }')"
heard=""
i=0
end=$(($(date +%s) + 40))
while [ "$(date +%s)" -lt "$end" ] && running; do
  i=$((i + 1))
  from=$(here)
  if [ $((i % 2)) -eq 0 ]; then
    x xdotool mousemove 1550 1150 2>/dev/null || true
    x xdotool windowfocus --sync "$root" 2>/dev/null || true
  fi
  x xdotool windowfocus --sync "$compositor" 2>/dev/null || true
  x xdotool mousemove 700 550 2>/dev/null || true
  # A click on the viewer's surface makes weston give it the keyboard (a
  # left click there only starts and ends a drag).
  [ $((i % 3)) -ne 0 ] || x xdotool click 1 2>/dev/null || true
  press ":$display" Shift_L
  sleep 0.3
  if tail -n +"$((from + 1))" "$log" | grep -q 'wl_keyboard@[0-9]*\.key('; then heard=1; break; fi
done
[ -n "$heard" ] || { echo "FAIL the viewer's window never got a key"; exit 1; }

from=$(here)
press ":$display" Next
expect_title "Page Down" "$log" "${prefix}b.jpg  (2/3)"
settle "step" "$log" "$from"
judge "step (1000 ms cross fade)" "$log" "$from" 1000

from=$(here)
press ":$display" ctrl w
expect_title "Ctrl+W" "$log" "${prefix}b.jpg  (2/3) Slideshow"
# The show advances after two seconds and fades for one; its buffers are
# those from the advance's title up to the next advance's, whose title says
# the fade has ended.
expect_title "slide show advance" "$log" "${prefix}c.jpg  (3/3) Slideshow"
from=$(title_line "$log" "$from" "${prefix}c.jpg  (3/3) Slideshow")
expect_title "the next advance" "$log" "${prefix}a.jpg  (1/3) Slideshow"
to=$(title_line "$log" "$from" "${prefix}a.jpg  (1/3) Slideshow")
judge "slide show advance (1000 ms cross fade)" "$log" "$from" 1000 "$to"
# F10 stops the show at whichever picture it stands on by then: the title
# without the prefix, "(i/3)" and nothing after.
press ":$display" F10
stopped() { case "$(last_title "$log")" in [abc].jpg"  ("[123]"/3)") return 0 ;; esac; ! running; }
poll 20 stopped || true
stop="$(last_title "$log")"
case "$stop" in
  [abc].jpg"  ("[123]"/3)") ok "F10: $stop" ;;
  *) bad "F10: '$stop', expected the short title of a picture" ;;
esac
# The picture after it, for the step in full display.
at="${stop#*(}"
at="${at%%/*}"
case "$at" in 1) next="b.jpg  (2/3)" ;; 2) next="c.jpg  (3/3)" ;; *) next="a.jpg  (1/3)" ;; esac

from=$(here)
press ":$display" ctrl d
if poll 20 requested "$log" "$from" set_fullscreen; then
  ok "Ctrl+D asks for full screen"
else
  bad "Ctrl+D sent no set_fullscreen"
fi
full_from="$from"
# The window in full display: a buffer of the output's size, 1400 x 1100
# (weston's panel stays out of it).
full_size() { attaches "$log" "$full_from" | awk '$2 == 1400 && $3 == 1100 { n++ } END { exit !n }'; }
poll 20 full_size || true
from=$(here)
press ":$display" Next
expect_title "Page Down in full display" "$log" "${prefix}$next"
settle "step in full display" "$log" "$from"
judge "step in full display (1000 ms cross fade)" "$log" "$from" 1000
full="$(attaches "$log" "$full_from" | awk '$2 == 1400 && $3 == 1100' | wc -l)"
if [ "$full" -ge 1 ]; then ok "full display: $full buffers of 1400 x 1100"; else bad "full display: no buffer of the output's size"; fi
from=$(here)
press ":$display" ctrl d
# Back in a window: the request made, the window's new buffers come to a
# stop, and the viewer still runs.
poll 20 requested "$log" "$from" unset_fullscreen || bad "the second Ctrl+D sent no unset_fullscreen"
wait_settled "$log" "$from" || true
running && ok "still running" || bad "the viewer exited"

[ "$fail" -eq 0 ] || tail -n 30 "$log"
exit $fail
