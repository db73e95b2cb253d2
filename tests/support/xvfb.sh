# Sourced by the end-to-end scripts: start_xvfb WORKDIR [SCREEN] starts Xvfb
# (SCREEN as WxHxD, 1280x1024x24 unless given), logging to WORKDIR/xvfb.log,
# and sets $display and $xvfb_pid once the server answers. The server picks
# a free display itself and names it (-displayfd) once it accepts clients:
# a display chosen here by looking for a free one could be taken by another
# test's server meanwhile, whose clients this test's would then become (and
# lose when that test ended). -noreset: the server would otherwise start
# over each time its last client leaves (the probe below, a viewer between
# two runs), and a client connecting meanwhile is refused.
start_xvfb() {
  rm -f "$1/xvfb.display"
  Xvfb -displayfd 3 -noreset -screen 0 "${2:-1280x1024x24}" -nolisten tcp \
    3>"$1/xvfb.display" >"$1/xvfb.log" 2>&1 &
  xvfb_pid=$!
  display=""
  # Up to 30 s for it (a loaded machine); a server that fails ends at once.
  xvfb_end=$(($(date +%s) + 30))
  while [ "$(date +%s)" -lt "$xvfb_end" ]; do
    display="$(cat "$1/xvfb.display" 2>/dev/null || true)"
    [ -n "$display" ] && DISPLAY=":$display" xprop -root >/dev/null 2>&1 && return 0
    kill -0 "$xvfb_pid" 2>/dev/null || break
    sleep 0.1
  done
  cat "$1/xvfb.log"
  echo "FAIL Xvfb did not start"
  return 1
}
