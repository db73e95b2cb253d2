# Sourced by the end-to-end scripts: start_xvfb WORKDIR [SCREEN] starts Xvfb
# on the first free display (SCREEN as WxHxD, 1280x1024x24 unless given),
# logging to WORKDIR/xvfb.log, and sets $display and $xvfb_pid once the
# server answers. A display another test's server is still letting go of
# (or is just taking) refuses the new server: then the next one is tried.
start_xvfb() {
  display=90
  for _ in 1 2 3 4 5; do
    while [ -e "/tmp/.X11-unix/X$display" ] || [ -e "/tmp/.X$display-lock" ]; do display=$((display + 1)); done
    Xvfb ":$display" -screen 0 "${2:-1280x1024x24}" -nolisten tcp >"$1/xvfb.log" 2>&1 &
    xvfb_pid=$!
    # Up to 30 s for it to answer (a loaded machine); a server that lost
    # the display to another ends at once.
    xvfb_end=$(($(date +%s) + 30))
    while [ "$(date +%s)" -lt "$xvfb_end" ]; do
      [ -e "/tmp/.X11-unix/X$display" ] && DISPLAY=":$display" xprop -root >/dev/null 2>&1 && break
      kill -0 "$xvfb_pid" 2>/dev/null || break
      sleep 0.1
    done
    if kill -0 "$xvfb_pid" 2>/dev/null && DISPLAY=":$display" xprop -root >/dev/null 2>&1; then
      return 0
    fi
    kill "$xvfb_pid" 2>/dev/null || true
    display=$((display + 1))
  done
}
