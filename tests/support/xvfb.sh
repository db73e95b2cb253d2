# Sourced by the end-to-end scripts: start_xvfb WORKDIR [SCREEN] starts Xvfb
# on the first free display (SCREEN as WxHxD, 1280x1024x24 unless given),
# logging to WORKDIR/xvfb.log, and sets $display and $xvfb_pid once its socket
# is there.
start_xvfb() {
  display=90
  while [ -e "/tmp/.X11-unix/X$display" ] || [ -e "/tmp/.X$display-lock" ]; do display=$((display + 1)); done
  Xvfb ":$display" -screen 0 "${2:-1280x1024x24}" -nolisten tcp >"$1/xvfb.log" 2>&1 &
  xvfb_pid=$!
  for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X$display" ] && break; sleep 0.1; done
}
