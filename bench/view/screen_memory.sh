#!/bin/sh
# The memory of a walk through 24-megapixel JPEGs: Moravel (and a baseline
# build of it) against feh, qimgv and geeqie in one run, each on the same
# folder of 200 hard links to the four 6000 x 4000 JPEGs of
# screen_latency.sh, under Xvfb at 1920 x 1080 x 24. Each viewer is started on
# the folder's first picture; once its picture stands still, the "next" key
# (Page Down for Moravel, Right for feh and qimgv, space for geeqie) is
# pressed STEPS times, each once the screen has stood still for 300 ms after
# the step before, and the process's VmRSS and VmHWM (/proc/PID/status) are
# read after every step. Printed for each viewer: the resident memory once
# started, the median and largest over the steps, the peak (VmHWM) and what
# is resident 3 s after the last step; with them the median time from each
# key to the start of the still screen after it (screen_probe's boxes).
#
# Usage: bench/view/screen_memory.sh [--steps N] [--rounds N]
#          [--viewers "moravel feh qimgv geeqie"] [--baseline BUILD_DIR]
#          [BUILD_DIR]
#   BUILD_DIR (default build/) holds src/app/moravel and
#   bench/view/screen_probe. --baseline adds "base": the moravel of another
#   build, walked in turn with the others. Rounds repeat every walk, the
#   viewers taking turns; the figures are medians over the rounds.
#   Needs feh, qimgv, geeqie and the XTEST headers: scripts/install-deps --bench.
set -eu

here="$(cd "$(dirname "$0")" && pwd)"
source_dir="$(cd "$here/../.." && pwd)"
. "$here/screen_common.sh"
private_bus "$@"

steps=40
rounds=1
viewers="moravel feh qimgv geeqie"
baseline=""
takes="steps rounds viewers baseline"
parse_arguments "$@"
probe="$build/bench/view/screen_probe"
[ -x "$probe" ] || { echo "missing $probe: cmake --build $build --target moravel moravel-decode screen_probe" >&2; exit 2; }
if [ -n "$baseline" ]; then
  base_moravel="$baseline/src/app/moravel"
  [ -x "$base_moravel" ] || { echo "missing $base_moravel" >&2; exit 2; }
  case " $viewers " in *" base "*) ;; *) viewers="$(echo "$viewers" | sed 's/moravel/moravel base/')" ;; esac
fi
for viewer in $viewers; do
  case "$viewer" in moravel | base) tool=Xvfb ;; *) tool="$viewer" ;; esac
  command -v "$tool" >/dev/null 2>&1 || { echo "missing $tool: scripts/install-deps --bench" >&2; exit 2; }
done

work="$(mktemp -d)"
xvfb_pid=""
root_pid=""
running=""
cleanup() {
  for pid in $running $root_pid; do kill "$pid" 2>/dev/null || true; done
  [ -z "$xvfb_pid" ] || kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM

make_pictures
load_before="$(cut -d' ' -f1-3 /proc/loadavg)"
start_screen 1920x1080
write_settings 300

first="$pictures/walk/p000.jpg"
launch() { # VIEWER: starts it on the walk's first picture; sets pid to its process
  log="$work/$1.log"
  case "$1" in
    moravel) set -- env QT_QPA_PLATFORM=xcb "$build/src/app/moravel" "$first" ;;
    base) set -- env QT_QPA_PLATFORM=xcb "$base_moravel" "$first" ;;
    feh) set -- feh -g 1114x944+403+68 --scale-down --sort filename --start-at "$first" "$(dirname "$first")" ;;
    qimgv) set -- qimgv "$first" ;;
    geeqie) set -- geeqie "$first" ;;
  esac
  # Its own process, not a shell's around it: the memory read is the viewer's.
  (DISPLAY=":$display" exec "$@") >"$log" 2>&1 &
  pid=$!
}
next_key() { case "$1" in moravel | base) echo Next ;; geeqie) echo space ;; *) echo Right ;; esac; }
kb() { awk -v k="$2" '$1 == k":" { print $2 }' "/proc/$1/status"; }

failed=0
fail() { echo "FAIL $*" >&2; failed=1; }

mkdir -p "$work/results"
walk() { # VIEWER ROUND
  viewer="$1"
  launch "$viewer"
  running="$running $pid"
  if ! found="$(still_window "$pid" "$viewer")"; then
    fail "$viewer: no window that keeps still"; stop "$pid"; return
  fi
  window="${found%% *}"
  set -- ${found#* }
  # Nine boxes over the middle half of the window, where every viewer draws
  # its picture: any step changes most of them.
  points=""
  for fy in 3 4 5; do
    for fx in 3 4 5; do points="$points${points:+;}$(($1 + $3 * fx / 8)),$(($2 + $4 * fy / 8))"; done
  done
  x "$probe" settle --points "$points" --quiet 300 --timeout 20000 >/dev/null || true
  sleep 1.5
  echo "$(kb "$pid" VmRSS)" >>"$work/results/$viewer.started"
  : >"$work/steps"
  step=0
  while [ "$step" -lt "$steps" ]; do
    if ! x "$probe" key --window "$window" --key "$(next_key "$viewer")" --points "$points" \
      --quiet 300 --timeout 20000 >>"$work/steps"; then
      fail "$viewer round $2: step $((step + 1)) was not seen"; break
    fi
    echo "$(kb "$pid" VmRSS) $(kb "$pid" VmHWM)" >>"$work/rss"
    step=$((step + 1))
  done
  sleep 3
  echo "$(kb "$pid" VmRSS)" >>"$work/results/$viewer.settled"
  echo "$(kb "$pid" VmHWM)" >>"$work/results/$viewer.peak"
  [ ! -s "$work/rss" ] || {
    cut -d' ' -f1 "$work/rss" | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }' >>"$work/results/$viewer.median"
    cut -d' ' -f1 "$work/rss" | sort -n | tail -1 >>"$work/results/$viewer.largest"
  }
  # Key to the start of the still screen that followed.
  awk '{ printf "%.0f\n", $2 }' "$work/steps" >>"$work/results/$viewer.step"
  rm -f "$work/rss"
  stop "$pid"
}

round=1
order="$viewers"
while [ "$round" -le "$rounds" ]; do
  for viewer in $order; do walk "$viewer" "$round"; done
  order="$(echo "$order" | awk '{ for (i = 2; i <= NF; i++) printf "%s ", $i; print $1 }')"
  round=$((round + 1))
done

mb() { # FILE of kB values -> median in MB
  set -- $(summary "$1")
  [ "$1" = - ] && echo - || awk -v k="$1" 'BEGIN { printf "%.0f", k / 1024 }'
}
echo "Resident memory walking $steps steps through 6000 x 4000 JPEGs, Xvfb 1920x1080x24, $rounds round(s), MB (medians over the rounds)"
echo "  load average (1, 5, 15 min) on $(nproc) cores: $load_before before, $(cut -d' ' -f1-3 /proc/loadavg) after"
printf '  %-8s %8s %12s %13s %6s %8s %18s\n' viewer started "step median" "step largest" peak settled "key to still, ms"
for viewer in $viewers; do
  set -- $(summary "$work/results/$viewer.step")
  printf '  %-8s %8s %12s %13s %6s %8s %18s\n' "$viewer" "$(mb "$work/results/$viewer.started")" \
    "$(mb "$work/results/$viewer.median")" "$(mb "$work/results/$viewer.largest")" \
    "$(mb "$work/results/$viewer.peak")" "$(mb "$work/results/$viewer.settled")" "$1 ($2)"
done
case " $viewers " in
  *" feh "*)
    for viewer in $viewers; do
      [ "$viewer" != feh ] || continue
      echo "  $viewer/feh: peak $(ratio "$(mb "$work/results/$viewer.peak")" "$(mb "$work/results/feh.peak")"), settled $(ratio "$(mb "$work/results/$viewer.settled")" "$(mb "$work/results/feh.settled")"), step largest $(ratio "$(mb "$work/results/$viewer.largest")" "$(mb "$work/results/feh.largest")")"
    done
    ;;
esac
exit "$failed"
