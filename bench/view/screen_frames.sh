#!/bin/sh
# The frames of Moravel's transitions as they reach the screen: a 1000 ms
# cross fade between 24-megapixel JPEGs in full display, at each screen
# size given, while the prefetch worker prepares the next neighbour (each
# step starts it). screen_probe frames presses Next and records every change
# of a few boxes' pixels until the screen stands still:
#
#   fps:    frames seen from the first change to the last, per second
#   gap:    the largest time between two frames within a transition
#   first:  from the key to the first change
#   cpu:    CPU time of the window's thread per second of transition
#
# Usage: bench/view/screen_frames.sh [--rounds N] [--steps N]
#          [--sizes "1920x1080 3840x2160"] [--scale FACTOR]
#          [--baseline BUILD_DIR] [BUILD_DIR]
#   BUILD_DIR (default build/) holds src/app/moravel and
#   bench/view/screen_probe, built as Release. --baseline runs the moravel of
#   another build (an older commit) in turn with it, on the same screen.
#   Rounds: each starts the viewer afresh and takes --steps transitions.
#   Needs the XTEST headers and xdotool: scripts/install-deps --bench.
set -eu

here="$(cd "$(dirname "$0")" && pwd)"
source_dir="$(cd "$here/../.." && pwd)"
. "$here/screen_common.sh"
private_bus "$@"

rounds=3
steps=6
sizes="1920x1080 3840x2160"
scale=1
baseline=""
takes="rounds steps sizes scale baseline"
parse_arguments "$@"
probe="$build/bench/view/screen_probe"
builds="moravel=$build/src/app/moravel"
[ -z "$baseline" ] || builds="$builds base=$baseline/src/app/moravel"
for entry in $builds "probe=$probe"; do
  [ -x "${entry#*=}" ] || { echo "missing ${entry#*=}: cmake --build --target moravel moravel-decode screen_probe" >&2; exit 2; }
done
for tool in xdotool xwininfo Xvfb convert; do
  command -v "$tool" >/dev/null 2>&1 || { echo "missing $tool: scripts/install-deps --bench" >&2; exit 2; }
done

make_pictures

load_before="$(cut -d' ' -f1-3 /proc/loadavg)"
work="$(mktemp -d)"
xvfb_pid=""
root_pid=""
running=""
cleanup() {
  for pid in $running; do kill "$pid" 2>/dev/null || true; done
  stop_screen
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM
failed=0
fail() { echo "FAIL $*" >&2; failed=1; }
write_settings 1000
mkdir -p "$work/results"

for size in $sizes; do
  start_screen "$size"
  cx=$(( ${size%x*} / 2 )); cy=$(( ${size#*x} / 2 ))
  dx=$(( ${size%x*} / 12 )); dy=$(( ${size#*x} / 12 ))
  points="$cx,$cy;$((cx - dx)),$cy;$((cx + dx)),$cy;$cx,$((cy - dy));$cx,$((cy + dy))"
  round=1
  while [ "$round" -le "$rounds" ]; do
    for entry in $builds; do
      name="${entry%%=*}"; program="${entry#*=}"
      x env QT_QPA_PLATFORM=xcb QT_SCALE_FACTOR="$scale" "$probe" launch --points "$cx,$cy" \
        --expect "$middle0" --tolerance 40 --timeout 20000 --log "$work/$name.log" -- "$program" "$pictures/set/p0.jpg" \
        >"$work/started" || { fail "$name $size: the first picture did not appear"; cat "$work/$name.log" >&2; }
      pid="$(cut -d' ' -f1 "$work/started")"
      running="$running $pid"
      if ! found="$(still_window "$pid" moravel)"; then
        fail "$name $size: no window that keeps still"; stop "$pid"; continue
      fi
      window="${found%% *}"
      # Full display: the frames cover the screen.
      x xdotool key --window "$window" ctrl+d
      sleep 1
      x "$probe" settle --points "$points" --quiet 500 --timeout 20000 >/dev/null || true
      sleep 1
      x "$probe" frames --window "$window" --key Next --points "$points" --quiet 800 \
        --repeat "$steps" --thread "$pid" --timeout 20000 >>"$work/results/$name.$size" ||
        fail "$name $size round $round: a step was not seen"
      stop "$pid"
    done
    round=$((round + 1))
  done
  stop_screen
done

median() { sort -n | awk '{ v[NR] = $1 } END { if (NR == 0) { print "-"; exit }
  m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2; printf "%.1f\n", m }'; }
largest() { sort -n | tail -1 | awk '{ printf "%.1f\n", $1 }'; }

echo
echo "Transition frames on the screen: cross fade 1000 ms, full display, QT_SCALE_FACTOR=$scale"
echo "  $rounds rounds of $steps steps through 6000 x 4000 JPEGs (the worker prepares the next one meanwhile)"
echo "  load average (1, 5, 15 min) on $(nproc) cores: $load_before before, $(cut -d' ' -f1-3 /proc/loadavg) after"
[ -z "$baseline" ] || echo "  base: the moravel built in $baseline"
printf '%-10s %-8s %-12s %-12s %-12s %-12s %-14s\n' screen build "fps median" "fps lowest" "gap median" "gap largest" "first median"
for size in $sizes; do
  for entry in $builds; do
    name="${entry%%=*}"; file="$work/results/$name.$size"
    [ -s "$file" ] || continue
    # frames first last gap cpu -> fps per transition, and CPU ms per second of it
    awk '$3 > $2 { printf "%f %f\n", ($1 - 1) * 1000 / ($3 - $2), $5 * 1000 / ($3 - $2) }' "$file" >"$file.rates"
    printf '%-10s %-8s %-12s %-12s %-12s %-12s %-14s\n' "$size" "$name" \
      "$(cut -d' ' -f1 "$file.rates" | median)" "$(cut -d' ' -f1 "$file.rates" | sort -n | head -1 | awk '{ printf "%.1f", $1 }')" \
      "$(cut -d' ' -f4 "$file" | median)" "$(cut -d' ' -f4 "$file" | largest)" "$(cut -d' ' -f2 "$file" | median)"
    echo "           window thread CPU per transition second: $(cut -d' ' -f2 "$file.rates" | median) ms (median)"
  done
done
echo "each step: frames, first and last change (ms after the key), largest gap, window thread CPU ms"
for file in "$work"/results/*.*x*; do
  case "$file" in *.rates) continue ;; esac
  echo "  $(basename "$file"):"
  awk '{ printf "    %d %.0f %.0f %.1f %.0f\n", $1, $2, $3, $4, $5 }' "$file"
done
exit "$failed"
