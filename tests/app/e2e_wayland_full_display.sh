#!/bin/sh
# Full display under weston on outputs smaller and larger than the main
# window (1366 x 768, 1920 x 1080), through weston's X11 backend inside Xvfb,
# whose input xdotool can drive: started with a picture, the window fits
# the output; four Ctrl+D in a row go full screen and back twice, and the
# viewer still runs, framed again at its former size. A window geometry
# larger than a full-screen configure allows ends the client with a protocol
# error, so the compositor itself checks every commit. Under the headless
# backend (no input) the opened window fits a 1366 x 768 output.
# Skipped (exit 77) when weston is not installed.
# Usage: e2e_wayland_full_display.sh MORAVEL_BINARY
set -eu
viewer="$1"
command -v weston >/dev/null 2>&1 || { echo "SKIP weston is not installed"; exit 77; }
work="$(mktemp -d)"
runtime="$work/runtime"
mkdir -m 700 "$runtime"
viewer_pid=""
weston_pid=""
xvfb_pid=""
cleanup() {
  for pid in $viewer_pid $weston_pid $xvfb_pid; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
. "$(dirname "$0")/../support/weston.sh"

mkdir -p "$work/album" "$work/config/Tarnwick"
convert -size 640x480 gradient:red-blue "$work/album/a.jpg"
printf '[General]\nTransitionType=0\n' >"$work/config/Tarnwick/Moravel.conf"

fail=0
ok() { echo "ok   $*"; }
bad() { echo "FAIL $*"; fail=1; }

# events LOG: the main window's part of the log, one line each: "F" and "U"
# for its set_fullscreen and unset_fullscreen requests, "G w h" for each
# window geometry it sets, "A" for each configure it acknowledges. The main
# window is the toplevel whose title begins with "Moravel".
events() {
  awk '
    function num(s, pre,   i, r) {
      i = index(s, pre); if (i == 0) return ""
      r = substr(s, i + length(pre)); sub(/[^0-9].*/, "", r); return r
    }
    index($0, ".get_toplevel(new id xdg_toplevel@") {
      surface[num($0, "new id xdg_toplevel@")] = num($0, "-> xdg_surface@") }
    index($0, ".set_title(\"Moravel") && top == "" {
      top = num($0, "-> xdg_toplevel@"); xs = surface[top] }
    top == "" { next }
    index($0, "-> xdg_toplevel@" top ".set_fullscreen(") { print "F" }
    index($0, "-> xdg_toplevel@" top ".unset_fullscreen(") { print "U" }
    index($0, "-> xdg_surface@" xs ".ack_configure(") { print "A" }
    index($0, "-> xdg_surface@" xs ".set_window_geometry(") {
      split(substr($0, index($0, "set_window_geometry(")), a, /[(), ]+/); print "G", a[4], a[5] }
  ' "$1"
}
# The last window geometry in LOG, "w h".
last_geometry() { events "$1" | awk '$1 == "G" { g = $2 " " $3 } END { print g }'; }
# switches LOG: the full-screen requests in order ("FUFU"), and whether a
# configure was acknowledged after the last of them and a geometry set
# after that acknowledgement: "FUFU settled" then.
switches() {
  events "$1" | awk '
    $1 == "F" || $1 == "U" { seq = seq $1; acked = 0; set = 0 }
    $1 == "A" && seq != "" { acked = 1 }
    $1 == "G" && acked { set = 1 }
    END { print seq (set ? " settled" : "") }'
}
fits() { # "w h" W H
  echo "$1" | awk -v W="$2" -v H="$3" '{ exit !($1 > 0 && $2 > 0 && $1 <= W && $2 <= H) }'
}
alive() {
  if kill -0 "$viewer_pid" 2>/dev/null && ! grep -q 'Protocol error\|protocol error' "$1"; then
    ok "$2: the viewer still runs"
  else
    bad "$2: the viewer exited"
    grep -v '^\[' "$1" | tail -n 5
  fi
}
stop() {
  kill "$viewer_pid" "$weston_pid" 2>/dev/null || true
  wait "$viewer_pid" "$weston_pid" 2>/dev/null || true
  viewer_pid=""
  weston_pid=""
}

# --- Headless at 1366 x 768: the opened window fits the output.
start_weston headless --backend=headless-backend.so --width=1366 --height=768
log="$work/headless.log"
start_viewer "$viewer" headless "$log" "$work/album/a.jpg"
if wait_title "$log" "a.jpg  (1/1)"; then ok "headless: opened"; else bad "headless: '$(last_title "$log")'"; fi
opened="$(last_geometry "$log")"
if fits "$opened" 1366 768; then ok "headless: window $opened fits 1366 x 768"; else bad "headless: window '$opened' on 1366 x 768"; fi
alive "$log" "headless"
stop

# --- Under the X11 backend: four Ctrl+D in a row.
. "$(dirname "$0")/../support/xvfb.sh"
start_xvfb "$work" 2000x1200x24
for output in 1366x768 1920x1080; do
  W="${output%x*}"
  H="${output#*x}"
  DISPLAY=":$display" start_weston "$output" --backend=x11-backend.so --use-pixman --width="$W" --height="$H"
  compositor=""
  for _ in $(seq 100); do
    compositor="$(DISPLAY=":$display" xdotool search --class Weston 2>/dev/null | head -n 1 || true)"
    [ -n "$compositor" ] && break
    sleep 0.1
  done
  [ -n "$compositor" ] || { echo "FAIL $output: weston's window never appeared"; exit 1; }
  log="$work/full-$output.log"
  start_viewer "$viewer" "$output" "$log" "$work/album/a.jpg"
  if wait_title "$log" "a.jpg  (1/1)"; then ok "$output: opened"; else bad "$output: '$(last_title "$log")'"; fi
  give_keyboard ":$display" "$compositor" "$log" || { bad "$output: the viewer's window never got a key"; stop; continue; }
  framed="$(last_geometry "$log")"
  if fits "$framed" "$W" "$H"; then ok "$output: window $framed fits"; else bad "$output: window '$framed'"; fi

  for _ in 1 2 3 4; do press ":$display" ctrl d; done
  # Up to 30 s for the four switches to be answered and the framed window
  # sized again after the last.
  for _ in $(seq 300); do
    [ "$(switches "$log")" = "FUFU settled" ] && [ "$(last_geometry "$log")" = "$framed" ] && break
    kill -0 "$viewer_pid" 2>/dev/null || break
    sleep 0.1
  done
  if [ "$(switches "$log")" = "FUFU settled" ]; then ok "$output: full screen and back twice"; else bad "$output: switches '$(switches "$log")', expected 'FUFU settled'"; fi
  back="$(last_geometry "$log")"
  if [ "$back" = "$framed" ]; then ok "$output: back at $back"; else bad "$output: back at '$back', expected '$framed'"; fi
  alive "$log" "$output"
  stop
done
exit $fail
