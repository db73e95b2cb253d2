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
#   decode: libjpeg-turbo's own program (djpeg) decoding the first picture
#           at the scale a first frame needs: the smallest of 1/8, 1/4, 1/2
#           that still covers the picture fitted to Moravel's window in
#           device pixels
#
# The programs take turns within each round; medians and minimums over the
# rounds. Exit status 1 only when something could not be measured.
#
# Usage: bench/view/screen_latency.sh [--rounds N] [--walk STEPS]
#          [--viewers "moravel feh eog"] [--baseline BUILD_DIR]
#          [--screen WxH] [--scale FACTOR] [--tolerance N] [BUILD_DIR]
#   BUILD_DIR (default build/) holds src/app/moravel, bench/view/screen_probe
#   and bench/view/bench_empty_window; build it as Release. The pictures are made once
#   into $MORAVEL_SCREENBENCH_PICTURES (default /tmp/moravel-screenbench-24mp-v2).
#   --tolerance: how far (in any channel of a box's mean) the timed screens
#   may be from the settled look (default 12); 0 times the final pixels, not
#   a first frame that looks about the same.
#   --baseline adds the viewer "base": the moravel of another build (an
#   older commit), run in turn with the others. --scale runs Moravel and the
#   empty window with QT_SCALE_FACTOR (give a screen that holds the window:
#   --screen 3840x2160 for 2).
#   Needs feh, eog, djpeg and the XTEST headers: scripts/install-deps --bench.
set -eu

here="$(cd "$(dirname "$0")" && pwd)"
source_dir="$(cd "$here/../.." && pwd)"
. "$here/screen_common.sh"
# Every program gets the same private session bus.
private_bus "$@"

rounds=7
walk=200
viewers="moravel feh eog"
baseline=""
screen=1920x1080
scale=1
tolerance=12
takes="rounds walk viewers baseline screen scale tolerance"
parse_arguments "$@"
moravel="$build/src/app/moravel"
probe="$build/bench/view/screen_probe"
empty="$build/bench/view/bench_empty_window"

for tool in "$moravel" "$probe" "$empty"; do
  [ -x "$tool" ] || {
    echo "missing $tool: cmake --build $build --target moravel moravel-decode screen_probe bench_empty_window" >&2
    exit 2
  }
done
if [ -n "$baseline" ]; then
  base_moravel="$baseline/src/app/moravel"
  [ -x "$base_moravel" ] || { echo "missing $base_moravel" >&2; exit 2; }
  case " $viewers " in *" base "*) ;; *) viewers="$(echo "$viewers" | sed 's/moravel/moravel base/')" ;; esac
fi
for tool in feh eog xdotool xwininfo Xvfb convert djpeg; do
  command -v "$tool" >/dev/null 2>&1 || { echo "missing $tool: scripts/install-deps --bench" >&2; exit 2; }
done
build_type="$(sed -n 's/^CMAKE_BUILD_TYPE:[A-Z]*=//p' "$build/CMakeCache.txt" 2>/dev/null || true)"
[ "$build_type" = "Release" ] || echo "note: $build is a '${build_type:-unknown}' build, not Release"

make_pictures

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

start_screen "$screen"
write_settings 300

# Moravel centres its 1114 x 944 window; feh gets the same place and size
# once Moravel's is known.
feh_geometry="1114x944+403+68"
eog_size="?"
next_key() { case "$1" in moravel | base) echo Next ;; *) echo Right ;; esac; }
given() {
  case "$1" in
    moravel) echo "moravel FILE (window 1114 x 944, centred, fitted, black; cross fade 300 ms; QT_SCALE_FACTOR=$scale)" ;;
    base) echo "the same, built in $baseline" ;;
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
    moravel) x env QT_QPA_PLATFORM=xcb QT_SCALE_FACTOR="$scale" "$probe" "$@" --log "$work/moravel.log" -- "$moravel" "$file" ;;
    base) x env QT_QPA_PLATFORM=xcb QT_SCALE_FACTOR="$scale" "$probe" "$@" --log "$work/base.log" -- "$base_moravel" "$file" ;;
    title) x env QT_QPA_PLATFORM=xcb QT_SCALE_FACTOR="$scale" "$probe" "$@" --log "$work/title.log" -- "$moravel" ;;
    empty) x env QT_QPA_PLATFORM=xcb QT_SCALE_FACTOR="$scale" "$probe" "$@" --log "$work/empty.log" -- "$empty" ;;
    feh) x "$probe" "$@" --log "$work/feh.log" -- feh -g "$feh_geometry" --scale-down --sort filename \
           --start-at "$file" "$(dirname "$file")" ;;
    eog) x "$probe" "$@" --log "$work/eog.log" -- eog "$file" ;;
  esac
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
  if [ "$viewer" = feh ] && [ -n "${moravel_geometry:-}" ]; then
    set -- $moravel_geometry
    feh_geometry="${3}x${4}+${1}+${2}"
  fi
  run_viewer "$viewer" "$pictures/set/p0.jpg" launch --points "$(( ${screen%x*} / 2 )),$(( ${screen#*x} / 2 ))" >"$work/started"
  pid="$(cut -d' ' -f1 "$work/started")"
  running="$running $pid"
  if ! found="$(still_window "$pid" "$viewer")"; then
    fail "$viewer: no window that keeps still"; cat "$work/$viewer.log" >&2; stop "$pid"; continue
  fi
  window="${found%% *}"; last="${found#* }"
  set -- $last
  cx=$(($1 + $3 / 2)); cy=$(($2 + $4 / 2))
  points="$cx,$cy;$((cx - 150)),$cy;$((cx + 150)),$cy;$cx,$((cy - 90));$cx,$((cy + 90))"
  eval "points_$viewer=\"\$points\""
  [ "$viewer" != moravel ] || moravel_geometry="$last"
  [ "$viewer" != eog ] || eog_size="$3 x $4 at $1,$2"
  x "$probe" wait --points "$cx,$cy" --expect "$middle0" --tolerance 40 --timeout 20000 >/dev/null ||
    fail "$viewer: the middle of its window never showed p0.jpg's middle ($middle0)"
  # The final pixels may come a while after a first frame that stood still.
  [ "$tolerance" -gt 0 ] || sleep 3
  shown0="$(x "$probe" settle --points "$points" --timeout 20000)"
  x "$probe" key --window "$window" --key "$(next_key "$viewer")" --points "$points" --timeout 20000 >/dev/null ||
    fail "$viewer: no step to the next picture"
  [ "$tolerance" -gt 0 ] || sleep 3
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
    # The scale a first frame needs: the smallest of 1/8, 1/4, 1/2 whose
    # decode still covers the 6000 x 4000 picture fitted to the window.
    denominator="$(awk -v w="$3" -v h="$4" 'BEGIN { f = w / 6000; if (h / 4000 < f) f = h / 4000
      d = 1; for (k = 2; k <= 8; k *= 2) if (1 / k >= f) d = k; print d }')"
    order="$order title empty decode"
    ;;
esac

# The timed rounds: the programs take turns, each round starting with the next.
mkdir -p "$work/results"
round=1
while [ "$round" -le "$rounds" ]; do
  for viewer in $order; do
    case "$viewer" in
      decode)
        began="$(date +%s%N)"
        djpeg -scale "1/$denominator" -outfile /dev/null "$pictures/set/p0.jpg"
        echo "$(( ($(date +%s%N) - began) / 1000000 ))" >>"$work/results/decode.start"
        continue
        ;;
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

# The table: a column for each viewer, then Moravel's ratio to each other.
echo
echo "Screen latency under Xvfb ${screen}x24, $rounds rounds, ms: median (min)"
echo "  pictures: 6000 x 4000 JPEG, quality 90, 4:2:0, in $pictures"
echo "  load average (1, 5, 15 min) on $(nproc) cores: $load_before before, $(cut -d' ' -f1-3 /proc/loadavg) after"
for viewer in $viewers; do echo "  $viewer: $(given "$viewer")"; done
others="$(echo "$viewers" | tr ' ' '\n' | grep -vx moravel | tr '\n' ' ')"
printf '%-34s' measure
for viewer in $viewers; do printf ' %-14s' "$viewer"; done
for other in $others; do printf ' %-12s' "moravel/$other"; done
echo
for measure in window start change whole; do
  case "$measure" in
    window) label="start to the first change" ;;
    start) label="start to the picture on screen" ;;
    change) label="next key to the first change" ;;
    whole) label="next key to the next picture whole" ;;
  esac
  printf '%-34s' "$label"
  for viewer in $viewers; do
    set -- $(summary "$work/results/$viewer.$measure")
    printf ' %-14s' "$1 ($2)"
  done
  set -- $(summary "$work/results/moravel.$measure")
  mine="$1"
  for other in $others; do
    set -- $(summary "$work/results/$other.$measure")
    printf ' %-12s' "$(ratio "$mine" "$1")"
  done
  echo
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
  set -- $(summary "$work/results/empty.start") $(summary "$work/results/decode.start") \
    $(summary "$work/results/moravel.start") $(summary "$work/results/feh.start")
  larger="$(awk -v a="$1" -v b="$4" 'BEGIN { print (a > b) ? a : b }')"
  echo "  djpeg -scale 1/$denominator of the first picture: $4 ms ($5)"
  echo "  moravel start to the picture / the larger of (empty window, scaled decode): $(ratio "$7" "$larger")"
  echo "  moravel start to the picture / feh's: $(ratio "$7" "${10}")"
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
