#!/bin/sh
# A 48-megapixel HEIC (8000 x 6000, a gradient under noise, with the
# 320-pixel thumbnail phones store; made once with heif-enc), as a person
# sees it under Xvfb at 1920 x 1080 x 24: Moravel against a baseline build
# of it (another commit), taking turns in each round.
#
#   start.first  from launching the viewer with the HEIC on its command line
#                until the first dots of a picture (neither black nor the
#                screen's background) in the boxes at the window's middle
#   start.full   until the boxes show the picture as it looks settled
#   start.key    the longest any key waited meanwhile: from the window's
#                first showing until the picture is full, F10 is pressed
#                every 250 ms (through XTEST) and each press timed until the
#                window title, as the X server holds it, changes
#   step.*       the same from a Page Down on a small JPEG, the HEIC being
#                its next picture ("Show All Picture Types" on), pressed as
#                soon as the JPEG is on the screen
#
# Medians (minimums) over the rounds. Run it pinned to see a small machine:
#   taskset -c 0,1 bench/view/screen_heic.sh --baseline BUILD_DIR
# Usage: bench/view/screen_heic.sh [--rounds N] [--baseline BUILD_DIR] [BUILD_DIR]
#   The pictures are made once into $MORAVEL_SCREENBENCH_HEIC (default
#   /tmp/moravel-screenbench-heic48). Needs heif-enc, xdotool, xprop and the
#   XTEST headers for screen_probe: scripts/install-deps --bench.
set -eu
here="$(cd "$(dirname "$0")" && pwd)"
source_dir="$(cd "$here/../.." && pwd)"
. "$here/screen_common.sh"
rounds=5
baseline=""
takes="rounds baseline"
parse_arguments "$@"
probe="$build/bench/view/screen_probe"
viewers="moravel"
[ -z "$baseline" ] || viewers="moravel base"
for tool in heif-enc convert xdotool xprop xwininfo Xvfb; do
  command -v "$tool" >/dev/null 2>&1 || { echo "missing $tool: scripts/install-deps --bench" >&2; exit 2; }
done
[ -x "$probe" ] || { echo "missing $probe: cmake --build $build --target screen_probe" >&2; exit 2; }

work="$(mktemp -d)"
xvfb_pid=""
root_pid=""
running=""
keys_pid=""
cleanup() {
  for pid in $keys_pid $running $root_pid; do kill "$pid" 2>/dev/null || true; done
  [ -z "$xvfb_pid" ] || kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM

pictures="${MORAVEL_SCREENBENCH_HEIC:-/tmp/moravel-screenbench-heic48}"
if [ ! -f "$pictures/ready" ]; then
  echo "making the HEIC in $pictures (once; about 80 s of CPU)"
  making="$pictures.making.$$"
  mkdir -p "$making/step"
  convert -size 8000x6000 'gradient:#2040c0-#e0a040' -seed 7 -attenuate 0.6 +noise Gaussian \
    -quality 92 "$making/source.jpg"
  heif-enc -q 50 -t 320 "$making/source.jpg" -o "$making/big.heic" >/dev/null
  rm "$making/source.jpg"
  convert -size 1200x800 'xc:#c03030' -quality 90 "$making/step/a-start.jpg"
  ln "$making/big.heic" "$making/step/b-big.heic"
  touch "$making/ready"
  mv -T "$making" "$pictures" 2>/dev/null || rm -rf "$making"
fi

start_screen 1920x1080
write_settings 300
# No slide-show tick within a measurement (F10 starts the timer); the HEIC
# listed beside the JPEG.
sed -i 's/^ImageTime=.*/ImageTime=10/' "$XDG_CONFIG_HOME/Tarnwick/Moravel.conf"
echo "AllTypes=1" >>"$XDG_CONFIG_HOME/Tarnwick/Moravel.conf"

binary() { case "$1" in moravel) echo "$build/src/app/moravel" ;; base) echo "$baseline/src/app/moravel" ;; esac; }
now_ms() { echo $(( $(date +%s%N) / 1000000 )); }
title_of() { x xprop -id "$1" _NET_WM_NAME 2>/dev/null | sed -n 's/^_NET_WM_NAME([A-Z0-9_]*) = "\(.*\)"$/\1/p'; }
# F10 every 250 ms at the viewer's window (the one window titled with its
# maker's name) from its first showing until $work/keys.stop appears; each
# press's wait for the title to change, in ms, one a line into FILE.
press_keys() { # FILE
  window=""
  while [ -z "$window" ] && [ ! -e "$work/keys.stop" ]; do
    window="$(x xdotool search --onlyvisible --name Tarnwick 2>/dev/null | head -n 1 || true)"
  done
  [ -n "$window" ] || return 0
  x xdotool windowfocus "$window" 2>/dev/null || true
  while [ ! -e "$work/keys.stop" ]; do
    before="$(title_of "$window")"
    began="$(now_ms)"
    x xdotool key F10
    while [ "$(title_of "$window")" = "$before" ] && [ $(( $(now_ms) - began )) -lt 30000 ]; do :; done
    waited=$(( $(now_ms) - began ))
    echo "$waited" >>"$1"
    [ "$waited" -ge 250 ] || sleep "0.$(printf %03d $((250 - waited)))"
  done
}
# The window of PID once it keeps still; sets points (five boxes around its
# middle).
find_points() { # PID VIEWER
  found="$(still_window "$1" "$2")" || { echo "no window of $2 keeps still" >&2; exit 1; }
  set -- ${found#* }
  cx=$(($1 + $3 / 2)); cy=$(($2 + $4 / 2))
  points="$cx,$cy;$((cx - 150)),$cy;$((cx + 150)),$cy;$cx,$((cy - 90));$cx,$((cy + 90))"
}
not_yet="0,0,0;$background"

# How the HEIC looks settled in each viewer's window: the look that has
# stood still for 8 s after the first dots (a first frame stands for less).
for viewer in $viewers; do
  set -- $(x "$probe" launch --points 960,540 --log "$work/$viewer.log" -- "$(binary "$viewer")" "$pictures/big.heic")
  pid="$1"; running="$running $pid"
  find_points "$pid" "$viewer"
  x "$probe" wait --points "$points" --other-than "$not_yet" --tolerance 24 --timeout 60000 >/dev/null
  look="$(x "$probe" settle --points "$points" --quiet 8000 --timeout 60000)"
  eval "points_$viewer=\"\$points\"; look_$viewer=\"\$look\""
  stop "$pid"
done

mkdir -p "$work/results"
# One timed run: CASE start or step.
run() { # VIEWER CASE
  eval "points=\"\$points_$1\"; look=\"\$look_$1\""
  rm -f "$work/keys.stop" "$work/keys"
  if [ "$2" = start ]; then
    press_keys "$work/keys" &
    keys_pid=$!
    launched="$(now_ms)"
    set -- "$1" "$2" $(x "$probe" launch --points "$points" --other-than "$not_yet" --tolerance 24 \
      --timeout 60000 --log "$work/$1.log" -- "$(binary "$1")" "$pictures/big.heic")
    pid="$3"; running="$running $pid"
    first="$5"
  else
    set -- "$1" "$2" $(x "$probe" launch --points "$points" --expect '192,48,48;192,48,48;192,48,48;192,48,48;192,48,48' \
      --tolerance 40 --timeout 60000 --log "$work/$1.log" -- "$(binary "$1")" "$pictures/step/a-start.jpg")
    pid="$3"; running="$running $pid"
    window="$(window_of "$pid" "$1")"
    press_keys "$work/keys" &
    keys_pid=$!
    launched="$(now_ms)"
    first="$(x "$probe" key --window "$window" --key Next --points "$points" --timeout 60000 | cut -d' ' -f1)"
  fi
  x "$probe" wait --points "$points" --expect "$look" --tolerance 12 --timeout 60000 >/dev/null
  full=$(( $(now_ms) - launched ))
  sleep 0.3
  touch "$work/keys.stop"
  wait "$keys_pid" 2>/dev/null || true
  keys_pid=""
  stop "$pid"
  printf '%.0f\n' "$first" >>"$work/results/$1.$2.first"
  echo "$full" >>"$work/results/$1.$2.full"
  key="$(sort -n "$work/keys" 2>/dev/null | tail -n 1)"
  echo "${key:--}" >>"$work/results/$1.$2.key"
  [ "${key:--}" = - ] || echo "$(wc -l <"$work/keys") presses, waits $(tr '\n' ' ' <"$work/keys")" >>"$work/results/$1.$2.presses"
}

round=1
order="$viewers"
while [ "$round" -le "$rounds" ]; do
  for viewer in $order; do
    run "$viewer" start
    run "$viewer" step
  done
  order="$(echo "$order" | awk '{ for (i = 2; i <= NF; i++) printf "%s ", $i; print $1 }')"
  round=$((round + 1))
done

echo "48-megapixel HEIC (8000 x 6000, 320-pixel thumbnail), Xvfb 1920x1080x24, $rounds rounds," \
  "CPUs $(taskset -pc $$ 2>/dev/null | sed 's/.*: //'), ms: median (min)"
printf '%-12s' measure; for viewer in $viewers; do printf '%-16s' "$viewer"; done; echo
for measure in start.first start.full start.key step.first step.full step.key; do
  printf '%-12s' "$measure"
  for viewer in $viewers; do
    set -- $(summary "$work/results/$viewer.$measure")
    printf '%-16s' "$1 ($2)"
  done
  echo
done
echo "each round, ms:"
for file in "$work"/results/*; do echo "  $(basename "$file"): $(tr '\n' ' ' <"$file")"; done
