#!/bin/sh
# The real viewer under Xvfb on a private session bus (run under
# dbus-run-session) keeps the screen awake while its slide show runs:
# 1. With a stand-in screen saver service that writes down its calls: one
#    Inhibit when the show starts (Ctrl+W, F10), the matching UnInhibit when
#    it stops (Ctrl+W, the end of the pictures without Auto Loop, Esc while
#    it runs), never two held at once, none left when the program is gone.
# 2. With no service: `xset s 4`, and the X screen saver, as the server says
#    (MIT-SCREEN-SAVER's state), comes on without a show, stays off through a
#    running show well past its 4 s, and comes on again once F10 stopped it.
# 3. With a service that answers Inhibit with a string for the cookie: the
#    viewer lives on and keeps the X screen saver off instead.
# Usage: e2e_screensaver.sh MORAVEL_BINARY STAND_IN SAVER_PROBE
set -eu
viewer="$1"
standin="$2"
probe="$3"
work="$(mktemp -d)"
viewer_pid=""
standin_pid=""
xvfb_pid=""
trap 'kill "$viewer_pid" "$standin_pid" 2>/dev/null || true; kill "$xvfb_pid" 2>/dev/null || true; rm -rf "$work"' EXIT

mkdir -p "$work/album" "$work/config/Tarnwick"
convert -size 64x48 xc:red "$work/album/a.jpg"
convert -size 64x48 xc:blue "$work/album/b.jpg"
settings() { # loop: 0 or 1
  cat >"$work/config/Tarnwick/Moravel.conf" <<CONF
[General]
ImageTime=2
TransitionType=0
TransitionSpeed=100
AutoLoop=$1
CONF
}

. "$(dirname "$0")/../support/xvfb.sh"
start_xvfb "$work"
x() { DISPLAY=":$display" "$@"; }
fail=0
ok() { echo "ok   $*"; }
bad() { echo "FAIL $*"; fail=1; }

title_of() { x xprop -id "$1" _NET_WM_NAME | sed -n 's/^_NET_WM_NAME([A-Z0-9_]*) = "\(.*\)"$/\1/p'; }
start_viewer() { # log name
  XDG_CONFIG_HOME="$work/config" DISPLAY=":$display" QT_QPA_PLATFORM=xcb \
    "$viewer" "$work/album/a.jpg" >"$work/$1" 2>&1 &
  viewer_pid=$!
  window=""
  for _ in $(seq 300); do
    sleep 0.1
    kill -0 "$viewer_pid" 2>/dev/null || { cat "$work/$1"; echo "FAIL viewer exited"; exit 1; }
    window="$(x xdotool search --onlyvisible --pid "$viewer_pid" 2>/dev/null | head -n 1 || true)"
    [ -n "$window" ] && case "$(title_of "$window")" in *"a.jpg  (1/2)") break ;; esac
  done
  case "$(title_of "$window")" in
    *"a.jpg  (1/2)") ;;
    *) echo "FAIL the main window never showed a.jpg: '$(title_of "$window")'"; exit 1 ;;
  esac
  set -- $(x xwininfo -id "$window" | awk '/Absolute upper-left X/ { l = $NF } /Absolute upper-left Y/ { t = $NF } END { print l, t }')
  x xdotool mousemove $(($1 + 300)) $(($2 + 300))
  x xdotool windowfocus --sync "$window" 2>/dev/null || true
}
key() { x xdotool key "$1"; }
# Ends the viewer by Esc; true when it exits by itself with code 0.
escape_viewer() {
  key Escape
  for _ in $(seq 200); do
    kill -0 "$viewer_pid" 2>/dev/null || break
    sleep 0.1
  done
  if kill -0 "$viewer_pid" 2>/dev/null; then viewer_pid=""; return 1; fi
  code=0
  wait "$viewer_pid" || code=$?
  viewer_pid=""
  [ "$code" -eq 0 ]
}
start_standin() { # options...
  : >"$work/calls.log"
  "$standin" --log "$work/calls.log" "$@" &
  standin_pid=$!
  wait_log '^ready$' || { echo "FAIL the stand-in never took the bus name"; exit 1; }
}
stop_standin() {
  kill "$standin_pid"
  wait "$standin_pid" 2>/dev/null || true
  standin_pid=""
  for _ in $(seq 100); do
    dbus-send --session --print-reply --dest=org.freedesktop.DBus / \
      org.freedesktop.DBus.NameHasOwner string:org.freedesktop.ScreenSaver | grep -q 'boolean false' && return 0
    sleep 0.1
  done
  echo "FAIL the stand-in's name stayed on the bus"; exit 1
}
# Waits (up to 30 s) for a line of the stand-in's log to match.
wait_log() {
  for _ in $(seq 300); do
    grep -q "$1" "$work/calls.log" && return 0
    sleep 0.1
  done
  return 1
}
saver() { x "$probe"; } # "on|off|disabled IDLE_MS"
# Waits (up to 30 s) until the X screen saver is on.
wait_saver_on() {
  for _ in $(seq 300); do
    case "$(saver)" in on*) return 0 ;; esac
    sleep 0.1
  done
  return 1
}
# True when the X screen saver stays off until the server counts 6 s without
# input (its timeout is 4 s); false as soon as it comes on.
saver_stays_off() {
  for _ in $(seq 600); do
    set -- $(saver)
    # A probe that could not read the server (a busy machine) says nothing:
    # asked again.
    if [ $# -lt 2 ]; then
      sleep 0.1
      continue
    fi
    [ "$1" = on ] && return 1
    [ "$2" -ge 6000 ] && return 0
    sleep 0.1
  done
  return 1
}
set_saver() {
  x xset s 4
  x xset q | grep -q 'timeout:  4 ' || { x xset q; echo "FAIL xset s 4 did not hold"; exit 1; }
}

# 1. The stand-in service.
settings 0
start_standin
start_viewer viewer1.log
key ctrl+w
if wait_log '^Inhibit Moravel|Slideshow cookie=1 held=1$'; then ok "Ctrl+W: Inhibit"; else bad "Ctrl+W: no Inhibit"; fi
key ctrl+w
if wait_log '^UnInhibit 1 held=0$'; then ok "Ctrl+W again: UnInhibit 1"; else bad "Ctrl+W again: no UnInhibit"; fi
key F10
if wait_log '^Inhibit Moravel|Slideshow cookie=2 held=1$'; then ok "F10: Inhibit"; else bad "F10: no Inhibit"; fi
# Two pictures at 2 s, no looping: the second tick ends the show.
if wait_log '^UnInhibit 2 held=0$'; then ok "the end of the show: UnInhibit 2"; else bad "the end of the show: no UnInhibit"; fi
case "$(title_of "$window")" in
  *"b.jpg  (2/2) Slideshow") ok "ended on the last picture: $(title_of "$window")" ;;
  *) bad "title at the end of the show: '$(title_of "$window")'" ;;
esac
key F10
if wait_log '^Inhibit Moravel|Slideshow cookie=3 held=1$'; then ok "F10 once more: Inhibit"; else bad "F10 once more: no Inhibit"; fi
if escape_viewer; then ok "Esc ended the viewer"; else bad "Esc did not end the viewer cleanly"; fi
if grep -q '^UnInhibit 3 held=0$' "$work/calls.log"; then ok "released before the viewer was gone"; else bad "Esc left the inhibition held"; fi
inhibits="$(grep -c '^Inhibit ' "$work/calls.log" || true)"
releases="$(grep -c '^UnInhibit [0-9]* held=' "$work/calls.log" || true)"
if [ "$inhibits" -eq 3 ] && [ "$releases" -eq 3 ] && ! grep -q 'held=[2-9]\|unknown' "$work/calls.log"; then
  ok "3 Inhibit, 3 matching UnInhibit, never two held"
else
  bad "the calls:"; cat "$work/calls.log"
fi
stop_standin

# 2. No service: the X screen saver is suspended instead.
settings 1
start_viewer viewer2.log
set_saver
if wait_saver_on; then ok "without a show the saver comes on: $(saver)"; else bad "the saver never came on: $(saver)"; fi
key F10
if saver_stays_off; then ok "during the show the saver stays off: $(saver)"; else bad "the saver came on during the show: $(saver)"; fi
key F10
if wait_saver_on; then ok "after F10 stopped the show it comes on: $(saver)"; else bad "the saver stayed off after the show: $(saver)"; fi
if escape_viewer; then ok "Esc ended the viewer"; else bad "Esc did not end the viewer cleanly"; fi

# 3. A service whose cookie is a string.
start_standin --reply text
start_viewer viewer3.log
set_saver
key F10
if wait_log '^Inhibit Moravel|Slideshow cookie=1 held=0$'; then ok "the service was asked"; else bad "the service was not asked"; fi
if saver_stays_off; then ok "a cookie of the wrong type: the X saver kept off: $(saver)"; else bad "the saver came on: $(saver)"; fi
if escape_viewer; then ok "Esc ended the viewer"; else bad "Esc did not end the viewer cleanly"; fi
stop_standin

[ "$fail" -eq 0 ] || for log in "$work"/viewer*.log; do echo "--- $log"; cat "$log"; done
exit $fail
