#!/bin/sh
# Start-up and step latency as a person sees them, and the memory of a long
# walk: Moravel against feh and eog on the same 24-megapixel JPEGs, under
# Xvfb at 1920 x 1080 x 24, timed by reading the screen's pixels
# (screen_probe averages a few 9 x 9 boxes near the middle of the window).
#
#   window: from launching the program with the first picture on its command
#           line until the boxes first change (its window coming up)
#   start:  from that launch until the boxes show the picture as it looks
#           once settled
#   change: from the "next" key (sent through XTEST after the picture has
#           stood still and 1.5 s more) until the screen first changes
#   whole:  from that key until the boxes show the next picture as it looks
#           settled (for Moravel this includes its 300 ms cross fade)
#   walk:   Moravel steps through 200 pictures, each press once the screen
#           has stood still for 150 ms after the last; its peak RSS (VmHWM)
#   title:  Moravel started without a picture until the first dots of its
#           title picture (seven rows across its window, any pixel neither
#           black nor the screen's background), against an empty black Qt
#           window of the same size and place until it is on the screen
#
# The programs take turns within each round; medians and minimums over the
# rounds. Exit status 1 only when something could not be measured.
#
# Usage: bench/view/screen_latency.sh [--rounds N] [--walk STEPS]
#          [--viewers "moravel feh eog"] [BUILD_DIR]
#   BUILD_DIR (default build/) holds src/app/moravel, bench/view/screen_probe
#   and bench/view/bench_empty_window; build it as Release. The pictures are made once
#   into $MORAVEL_SCREENBENCH_PICTURES (default /tmp/moravel-screenbench-24mp-v2).
#   Needs feh, eog and the XTEST headers: scripts/install-deps --bench.
set -eu

# Every program gets the same private session bus. The bus daemons' chatter
# goes nowhere; the script's own output reaches the caller through fds 3, 4.
if [ -z "${MORAVEL_SCREENBENCH_BUS:-}" ] && command -v dbus-run-session >/dev/null 2>&1; then
  exec 3>&1 4>&2
  MORAVEL_SCREENBENCH_BUS=1 exec dbus-run-session -- "$0" "$@" >/dev/null 2>&1
fi
[ -z "${MORAVEL_SCREENBENCH_BUS:-}" ] || exec 1>&3 2>&4 3>&- 4>&-

rounds=7
walk=200
viewers="moravel feh eog"
build=""
while [ $# -gt 0 ]; do
  case "$1" in
    --rounds) rounds="$2"; shift 2 ;;
    --walk) walk="$2"; shift 2 ;;
    --viewers) viewers="$2"; shift 2 ;;
    -h | --help) sed -n '2,/^set -eu/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 0 ;;
    *) build="$1"; shift ;;
  esac
done
here="$(cd "$(dirname "$0")" && pwd)"
source_dir="$(cd "$here/../.." && pwd)"
[ -n "$build" ] || build="$source_dir/build"
[ -d "$build" ] || { echo "no build folder $build" >&2; exit 2; }
build="$(cd "$build" && pwd)"
moravel="$build/src/app/moravel"
probe="$build/bench/view/screen_probe"
empty="$build/bench/view/bench_empty_window"

for tool in "$moravel" "$probe" "$empty"; do
  [ -x "$tool" ] || {
    echo "missing $tool: cmake --build $build --target moravel moravel-decode screen_probe bench_empty_window" >&2
    exit 2
  }
done
for tool in feh eog xdotool xwininfo Xvfb convert; do
  command -v "$tool" >/dev/null 2>&1 || { echo "missing $tool: scripts/install-deps --bench" >&2; exit 2; }
done
build_type="$(sed -n 's/^CMAKE_BUILD_TYPE:[A-Z]*=//p' "$build/CMakeCache.txt" 2>/dev/null || true)"
[ "$build_type" = "Release" ] || echo "note: $build is a '${build_type:-unknown}' build, not Release"

# The pictures: four distinct 6000 x 4000 JPEGs (quality 90, 4:2:0), a vertical
# gradient each under noise (about 8 MB, as dense as a camera's), and a
# folder of 200 hard links to them in turn.
pictures="${MORAVEL_SCREENBENCH_PICTURES:-/tmp/moravel-screenbench-24mp-v2}"
if [ ! -f "$pictures/ready" ]; then
  echo "making the pictures in $pictures (once, about a minute)"
  making="$pictures.making.$$"
  mkdir -p "$making/set" "$making/walk"
  i=0
  for gradient in '#c02020-#f0c040' '#2040c0-#40e0e0' '#20a020-#e0f080' '#802080-#f080c0'; do
    convert -size 6000x4000 "gradient:$gradient" -seed $((i + 1)) -attenuate 0.6 +noise Gaussian \
      -sampling-factor 2x2 -quality 90 "$making/set/p$i.jpg"
    # The colour of the picture's middle, to check each viewer shows it.
    convert "$making/set/p$i.jpg" -gravity center -crop 4%x4%+0+0 +repage -resize '1x1!' \
      -format '%[fx:int(255*r+0.5)],%[fx:int(255*g+0.5)],%[fx:int(255*b+0.5)]\n' info: >>"$making/set/middles"
    i=$((i + 1))
  done
  for n in $(seq 0 199); do ln "$making/set/p$((n % 4)).jpg" "$making/walk/p$(printf %03d "$n").jpg"; done
  touch "$making/ready"
  # Another run may have made them meanwhile: keep the first.
  mv -T "$making" "$pictures" 2>/dev/null || rm -rf "$making"
fi
middle0="$(sed -n 1p "$pictures/set/middles")"
middle1="$(sed -n 2p "$pictures/set/middles")"

load_before="$(cut -d' ' -f1-3 /proc/loadavg)"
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

. "$source_dir/tests/support/xvfb.sh"
start_xvfb "$work" 1920x1080x24
[ -e "/tmp/.X11-unix/X$display" ] || { cat "$work/xvfb.log"; echo "Xvfb did not start" >&2; exit 1; }
x() { DISPLAY=":$display" "$@"; }
# A background of one colour that no picture here shows where it is sampled,
# kept by a client that stays connected (it also keeps Xvfb from resetting
# between the programs).
background="0,160,0"
DISPLAY=":$display" "$probe" root --expect "$background" >/dev/null &
root_pid=$!
for _ in $(seq 50); do
  [ "$(x "$probe" sample --points 5,5)" = "$background" ] && break
  sleep 0.1
done
[ "$(x "$probe" sample --points 5,5)" = "$background" ] || { echo "the screen's background stays unpainted" >&2; exit 1; }
# The pointer waits in a corner, away from the boxes and from hover effects.
x xdotool mousemove 1919 1079

# Private settings for all three; Moravel's fixes its transition, so the
# first frame after a step differs from the picture before at once.
export XDG_CONFIG_HOME="$work/config" XDG_CACHE_HOME="$work/cache" XDG_DATA_HOME="$work/data"
mkdir -p "$XDG_CONFIG_HOME/Tarnwick" "$XDG_CACHE_HOME" "$XDG_DATA_HOME"
cat >"$XDG_CONFIG_HOME/Tarnwick/Moravel.conf" <<'CONF'
[General]
ImageTime=4
TransitionType=1
TransitionSpeed=300
BGColor=0
AutoLoop=1
AutoRotate=1
EXIFBackground=0
Fontname=Liberation Sans
Fontsize=10
Fontcolor=16777215
Fontbold=0
Fontitalic=0
CONF

# Moravel centres its 1114 x 944 window; feh gets the same place and size.
feh_geometry="1114x944+403+68"
eog_size="?"
next_key() { case "$1" in moravel) echo Next ;; *) echo Right ;; esac; }
given() {
  case "$1" in
    moravel) echo "moravel FILE (window 1114 x 944, centred, fitted, black; cross fade 300 ms)" ;;
    feh) echo "feh -g $feh_geometry --scale-down --sort filename --start-at FILE FOLDER" ;;
    eog) echo "eog FILE (its default window, $eog_size)" ;;
  esac
}
# Starts the viewer on a picture through screen_probe launch, which waits for
# the colours given and prints the process id and the times (given none, it
# only starts the viewer).
run_viewer() { # VIEWER FILE PROBE-ARGS...
  viewer="$1"; file="$2"; shift 2
  case "$viewer" in
    moravel) x env QT_QPA_PLATFORM=xcb "$probe" "$@" --log "$work/moravel.log" -- "$moravel" "$file" ;;
    title) x env QT_QPA_PLATFORM=xcb "$probe" "$@" --log "$work/title.log" -- "$moravel" ;;
    empty) x env QT_QPA_PLATFORM=xcb "$probe" "$@" --log "$work/empty.log" -- "$empty" ;;
    feh) x "$probe" "$@" --log "$work/feh.log" -- feh -g "$feh_geometry" --scale-down --sort filename \
           --start-at "$file" "$(dirname "$file")" ;;
    eog) x "$probe" "$@" --log "$work/eog.log" -- eog "$file" ;;
  esac
}
stop() { # PID
  kill "$1" 2>/dev/null || true
  for _ in $(seq 100); do [ -e "/proc/$1" ] || break; sleep 0.05; done
  [ ! -e "/proc/$1" ] || { kill -9 "$1" 2>/dev/null || true; sleep 0.2; }
  running="$(echo "$running" | tr ' ' '\n' | grep -vx "$1" | tr '\n' ' ')"
}
window_of() { # PID VIEWER: its largest visible window
  ids="$(x xdotool search --onlyvisible --pid "$1" 2>/dev/null || true)"
  [ -n "$ids" ] || ids="$(x xdotool search --onlyvisible --class "$2" 2>/dev/null || true)"
  best=""; area=0
  for id in $ids; do
    a="$(x xwininfo -id "$id" | awk '/Width:/ { w = $NF } /Height:/ { h = $NF } END { print w * h }')"
    [ "$a" -gt "$area" ] && { best="$id"; area="$a"; }
  done
  echo "$best"
}
geometry_of() { # WINDOW -> "left top width height"
  x xwininfo -id "$1" | awk '/Absolute upper-left X/ { l = $NF } /Absolute upper-left Y/ { t = $NF }
    /Width:/ { w = $NF } /Height:/ { h = $NF } END { print l, t, w, h }'
}
distance() { # COLOURS COLOURS -> the smallest, over the boxes, of the largest channel difference
  echo "$1 $2" | awk '{ n = split($1, a, ";"); split($2, b, ";"); low = 999
    for (i = 1; i <= n; i++) { split(a[i], p, ","); split(b[i], q, ","); d = 0
      for (c = 1; c <= 3; c++) { e = p[c] - q[c]; if (e < 0) e = -e; if (e > d) d = e }
      if (d < low) low = d }
    print low }'
}
first_box() { echo "$1" | cut -d';' -f1; }

failed=0
fail() { echo "FAIL $*" >&2; failed=1; }

# Where each viewer's picture lands and how its two pictures look there once
# settled: started once untimed, found by its window, boxes at its middle.
for viewer in $viewers; do
  run_viewer "$viewer" "$pictures/set/p0.jpg" launch --points "960,540" >"$work/started"
  pid="$(cut -d' ' -f1 "$work/started")"
  running="$running $pid"
  window=""; last=""; same=0
  for _ in $(seq 200); do
    sleep 0.1
    window="$(window_of "$pid" "$viewer")"
    [ -n "$window" ] || continue
    now="$(geometry_of "$window")"
    if [ "$now" = "$last" ]; then same=$((same + 1)); else same=0; last="$now"; fi
    [ "$same" -ge 5 ] && break
  done
  if [ -z "$window" ] || [ "$same" -lt 5 ]; then
    fail "$viewer: no window that keeps still"; cat "$work/$viewer.log" >&2; stop "$pid"; continue
  fi
  set -- $last
  cx=$(($1 + $3 / 2)); cy=$(($2 + $4 / 2))
  points="$cx,$cy;$((cx - 150)),$cy;$((cx + 150)),$cy;$cx,$((cy - 90));$cx,$((cy + 90))"
  eval "points_$viewer=\"\$points\""
  [ "$viewer" != moravel ] || moravel_geometry="$last"
  [ "$viewer" != eog ] || eog_size="$3 x $4 at $1,$2"
  x "$probe" wait --points "$cx,$cy" --expect "$middle0" --tolerance 40 --timeout 20000 >/dev/null ||
    fail "$viewer: the middle of its window never showed p0.jpg's middle ($middle0)"
  shown0="$(x "$probe" settle --points "$points" --timeout 20000)"
  x "$probe" key --window "$window" --key "$(next_key "$viewer")" --points "$points" --timeout 20000 >/dev/null ||
    fail "$viewer: no step to the next picture"
  shown1="$(x "$probe" settle --points "$points" --timeout 20000)"
  stop "$pid"
  eval "shown0_$viewer=\"\$shown0\"; shown1_$viewer=\"\$shown1\""
  [ "$(distance "$(first_box "$shown1")" "$middle1")" -le 40 ] ||
    fail "$viewer: after the step the middle shows $(first_box "$shown1"), not p1.jpg's $middle1"
  [ "$(distance "$shown0" "$shown1")" -ge 40 ] ||
    fail "$viewer: its two pictures look alike in the boxes ($shown0 / $shown1)"
done
[ "$failed" -eq 0 ] || exit 1

# Started without a picture, Moravel and the empty window are timed on seven
# rows across the window.
order="$viewers"
case " $viewers " in
  *" moravel "*)
    set -- $moravel_geometry
    rows=""
    for k in 1 2 3 4 5 6 7; do rows="$rows${rows:+;}$1,$(($2 + k * $4 / 8)),$3,1"; done
    black_rows="0,0,0;0,0,0;0,0,0;0,0,0;0,0,0;0,0,0;0,0,0"
    order="$order title empty"
    ;;
esac

# The timed rounds: the programs take turns, each round starting with the next.
mkdir -p "$work/results"
tolerance=12
round=1
while [ "$round" -le "$rounds" ]; do
  for viewer in $order; do
    case "$viewer" in
      title | empty)
        if [ "$viewer" = title ]; then until="--other-than $background;0,0,0 --tolerance 24"
        else until="--expect $black_rows --tolerance $tolerance"; fi
        # shellcheck disable=SC2086 # $until is two options and their values
        if run_viewer "$viewer" "" launch --points "$rows" $until --timeout 20000 >"$work/started"; then
          read -r pid window_ms ms <"$work/started"
          running="$running $pid"
          echo "$window_ms" >>"$work/results/$viewer.window"
          echo "$ms" >>"$work/results/$viewer.start"
        else
          fail "$viewer round $round: nothing came on the screen"
          pid="$(cut -d' ' -f1 "$work/started")"
        fi
        [ -z "$pid" ] || stop "$pid"
        continue
        ;;
    esac
    eval "points=\"\$points_$viewer\"; shown0=\"\$shown0_$viewer\"; shown1=\"\$shown1_$viewer\""
    if ! run_viewer "$viewer" "$pictures/set/p0.jpg" launch --points "$points" --expect "$shown0" \
      --tolerance "$tolerance" --timeout 20000 >"$work/started"; then
      fail "$viewer round $round: the first picture did not appear"
      pid="$(cut -d' ' -f1 "$work/started")"; [ -z "$pid" ] || stop "$pid"; continue
    fi
    read -r pid window_ms ms <"$work/started"
    running="$running $pid"
    echo "$window_ms" >>"$work/results/$viewer.window"
    echo "$ms" >>"$work/results/$viewer.start"
    x "$probe" settle --points "$points" --timeout 20000 >/dev/null || true
    sleep 1.5
    window="$(window_of "$pid" "$viewer")"
    if x "$probe" key --window "$window" --key "$(next_key "$viewer")" --points "$points" \
      --expect "$shown1" --tolerance "$tolerance" --timeout 20000 >"$work/stepped"; then
      read -r change whole <"$work/stepped"
      echo "$change" >>"$work/results/$viewer.change"
      echo "$whole" >>"$work/results/$viewer.whole"
    else
      fail "$viewer round $round: the step was not seen"
    fi
    stop "$pid"
  done
  order="$(echo "$order" | awk '{ for (i = 2; i <= NF; i++) printf "%s ", $i; print $1 }')"
  round=$((round + 1))
done

# The walk: Moravel alone, its memory read between stretches of steps.
walk_report=""
if [ "$walk" -gt 0 ] && case " $viewers " in *" moravel "*) true ;; *) false ;; esac; then
  points="$points_moravel"
  if run_viewer moravel "$pictures/walk/p000.jpg" launch --points "$points" --expect "$shown0_moravel" \
    --tolerance "$tolerance" --timeout 20000 >"$work/started"; then
    read -r pid _ <"$work/started"
    running="$running $pid"
    x "$probe" settle --points "$points" --timeout 20000 >/dev/null || true
    sleep 1.5
    window="$(window_of "$pid" moravel)"
    memory() { awk '/^VmRSS|^VmHWM/ { printf "%s %.0f MB  ", $1, $2 / 1024 }' "/proc/$pid/status"; }
    walk_report="  before the walk: $(memory)"
    done_steps=0
    while [ "$done_steps" -lt "$walk" ]; do
      stretch=$((walk - done_steps)); [ "$stretch" -le 50 ] || stretch=50
      if ! x "$probe" key --window "$window" --key Next --points "$points" --repeat "$stretch" \
        --timeout 20000 >>"$work/results/walk"; then
        fail "moravel walk: a step after $done_steps was not seen"; break
      fi
      done_steps=$((done_steps + stretch))
      walk_report="$walk_report
  after $done_steps steps: $(memory)"
    done
    peak="$(awk '/^VmHWM/ { printf "%.0f", $2 / 1024 }' "/proc/$pid/status")"
    stop "$pid"
  else
    fail "moravel walk: the first picture did not appear"
  fi
fi

# The table.
summary() { # FILE -> "median min count"
  [ -s "$1" ] || { echo "- - 0"; return; }
  sort -n "$1" | awk '{ v[NR] = $1 } END { m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
    printf "%.0f %.0f %d\n", m, v[1], NR }'
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (a == "-" || b == "-" || b == 0) print "-"; else printf "%.2f", a / b }'; }
echo
echo "Screen latency under Xvfb 1920x1080x24, $rounds rounds, ms: median (min)"
echo "  pictures: 6000 x 4000 JPEG, quality 90, 4:2:0, in $pictures"
echo "  load average (1, 5, 15 min) on $(nproc) cores: $load_before before, $(cut -d' ' -f1-3 /proc/loadavg) after"
for viewer in $viewers; do echo "  $viewer: $(given "$viewer")"; done
printf '%-34s %-14s %-14s %-14s %-12s %-12s\n' measure moravel feh eog moravel/feh moravel/eog
for measure in window start change whole; do
  case "$measure" in
    window) label="start to the first change" ;;
    start) label="start to the picture on screen" ;;
    change) label="next key to the first change" ;;
    whole) label="next key to the next picture whole" ;;
  esac
  set -- $(summary "$work/results/moravel.$measure") $(summary "$work/results/feh.$measure") $(summary "$work/results/eog.$measure")
  printf '%-34s %-14s %-14s %-14s %-12s %-12s\n' "$label" "$1 ($2)" "$4 ($5)" "$7 ($8)" \
    "$(ratio "$1" "$4")" "$(ratio "$1" "$7")"
done
echo "each round, ms, in order:"
for file in "$work"/results/*.*; do
  case "$file" in *walk*) continue ;; esac
  printf '  %-14s %s\n' "$(basename "$file")" "$(awk '{ printf "%.0f ", $1 }' "$file")"
done
if [ -s "$work/results/empty.start" ] || [ -s "$work/results/title.start" ]; then
  echo
  echo "Started without a picture, against an empty black Qt window of the same size and place:"
  set -- $(summary "$work/results/empty.start") $(summary "$work/results/title.window") \
    $(summary "$work/results/title.start")
  echo "  empty Qt window: start to the window on screen $1 ms ($2)"
  echo "  moravel: start to its window on screen $4 ms ($5), to the title's first dots $7 ms ($8)"
  echo "  title's first dots / empty window: $(ratio "$7" "$1")"
fi
if [ -n "$walk_report" ] && [ -s "$work/results/walk" ]; then
  echo
  echo "Moravel walking $walk steps through 200 pictures (each step once the screen stood still 150 ms):"
  echo "$walk_report"
  cut -d' ' -f1 "$work/results/walk" >"$work/results/walk.change"
  cut -d' ' -f2 "$work/results/walk" >"$work/results/walk.whole"
  set -- $(summary "$work/results/walk.change") $(summary "$work/results/walk.whole")
  echo "  step: next key to the first change $1 ms median ($2 min), to a still screen $4 ms median"
  echo "  peak RSS (VmHWM): ${peak:-?} MB"
fi
exit "$failed"
