# Sourced by the end-to-end scripts that run the viewer under weston. The
# caller sets $work (a private folder) and $runtime (a folder of mode 700 for
# XDG_RUNTIME_DIR), and clears $weston_pid and $viewer_pid when it stops
# them; start_weston and start_viewer set them. Its waits are poll's
# (poll.sh), with deadlines well above a loaded two-core machine's time.
. "$(dirname "$0")/../support/poll.sh"

# start_weston SOCKET ARGS...: weston on SOCKET in $runtime, waiting (up to
# 30 s) until it listens; logs to $work/weston-SOCKET.log.
start_weston() {
  socket="$1"
  shift
  XDG_RUNTIME_DIR="$runtime" weston --socket="$socket" --idle-time=0 "$@" \
    >"$work/weston-$socket.log" 2>&1 &
  weston_pid=$!
  listening() { [ -S "$runtime/$socket" ] || ! kill -0 "$weston_pid" 2>/dev/null; }
  poll 30 listening && [ -S "$runtime/$socket" ] && return 0
  cat "$work/weston-$socket.log"
  echo "FAIL weston did not start: $*"
  exit 1
}

# start_viewer VIEWER SOCKET LOG [ARGS...]: the viewer as a Wayland client
# of the weston on SOCKET, every request and event logged (WAYLAND_DEBUG) to
# LOG, its settings in $work/config.
start_viewer() {
  program="$1"
  socket="$2"
  log="$3"
  shift 3
  XDG_RUNTIME_DIR="$runtime" WAYLAND_DISPLAY="$socket" QT_QPA_PLATFORM=wayland \
    XDG_CONFIG_HOME="$work/config" WAYLAND_DEBUG=1 "$program" "$@" >"$log" 2>&1 &
  viewer_pid=$!
}

# The main window's last title in LOG.
last_title() { sed -n 's/.*xdg_toplevel@[0-9]*\.set_title("\(.*\)")$/\1/p' "$1" | tail -n 1; }

# wait_title LOG TEXT: up to 30 s for the window title to contain TEXT.
wait_title() {
  titled() {
    case "$(last_title "$1")" in *"$2"*) return 0 ;; esac
    ! kill -0 "$viewer_pid" 2>/dev/null
  }
  poll 30 titled "$1" "$2" && kill -0 "$viewer_pid" 2>/dev/null
}

# press DISPLAY KEYS...: the keys held together on the X server DISPLAY
# (weston's X11 backend takes a press and its release sent at once for a
# key repeat).
press() {
  on="$1"
  shift
  for k in "$@"; do DISPLAY="$on" xdotool keydown "$k"; done
  sleep 0.1
  for k in "$@"; do DISPLAY="$on" xdotool keyup "$k"; done
}

# give_keyboard DISPLAY COMPOSITOR_WINDOW LOG: until the viewer hears a key
# (up to 40 s). Weston passes keys on while its X window has the X
# server's focus, which it sometimes does not get at the first try: Shift
# goes until the viewer hears it, the focus moving to weston's window (and
# away and back) meanwhile, now and then with a click on the viewer's
# surface (a left click there only starts and ends a drag).
give_keyboard() {
  on="$1"
  compositor_window="$2"
  root_window="$(DISPLAY="$on" xwininfo -root | awk '/Window id:/ { print $4; exit }')"
  end=$(($(date +%s) + 40))
  i=0
  while [ "$(date +%s)" -lt "$end" ]; do
    i=$((i + 1))
    from=$(wc -l <"$3")
    if [ $((i % 2)) -eq 0 ]; then
      DISPLAY="$on" xdotool windowfocus --sync "$root_window" 2>/dev/null || true
    fi
    DISPLAY="$on" xdotool windowfocus --sync "$compositor_window" 2>/dev/null || true
    DISPLAY="$on" xdotool mousemove 300 300 2>/dev/null || true
    [ $((i % 3)) -ne 0 ] || DISPLAY="$on" xdotool click 1 2>/dev/null || true
    press "$on" Shift_L
    sleep 0.3
    if tail -n +"$((from + 1))" "$3" | grep -q 'wl_keyboard@[0-9]*\.key('; then return 0; fi
  done
  return 1
}
