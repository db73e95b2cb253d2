#!/bin/sh
# Start to the final pixels: Moravel (and a baseline build of it) against
# feh on the 24-megapixel JPEGs of screen_latency.sh, under
# Xvfb at 1920 x 1080 x 24. The whole screen is captured (xwd) as fast as it
# goes from the launch on, each capture timed from the launch; the time is
# that of the first capture identical, pixel for pixel, to the screen three
# seconds later. A first frame that looks about the same (which
# screen_latency.sh's boxes accept) does not count. The captures take CPU
# themselves and come every 10 to 30 ms: compare viewers within one run.
#
# Usage: bench/view/screen_final.sh [--rounds N] [--baseline BUILD_DIR]
#          [--busy N] [--picture jpeg|png8|png16] [BUILD_DIR]
#   --busy N runs N busy loops beside, on the CPUs the script may use (run
#   it under taskset to pin it, e.g. taskset -c 2,3 ... --busy 2).
#   --picture png8 or png16 times 3840 x 2160 PNGs instead (a gradient under
#   noise, 8 or 16 bits a channel, about 17 or 47 MB), made once beside the
#   JPEGs.
#   Needs feh, xwd and ImageMagick's compare: scripts/install-deps --bench.
set -eu
here="$(cd "$(dirname "$0")" && pwd)"
source_dir="$(cd "$here/../.." && pwd)"
. "$here/screen_common.sh"
rounds=7
baseline=""
busy=0
picture=jpeg
takes="rounds picture baseline busy"
parse_arguments "$@"
probe="$build/bench/view/screen_probe"
viewers="moravel feh"
[ -z "$baseline" ] || viewers="moravel base feh"
for tool in feh xwd compare Xvfb; do
  command -v "$tool" >/dev/null 2>&1 || { echo "missing $tool: scripts/install-deps --bench" >&2; exit 2; }
done

work="$(mktemp -d)"
xvfb_pid=""
root_pid=""
running=""
loops=""
cleanup() {
  for pid in $running $loops $root_pid; do kill "$pid" 2>/dev/null || true; done
  [ -z "$xvfb_pid" ] || kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM

make_pictures
case "$picture" in
  jpeg) set_dir="$pictures/set" extension=jpg described="6000 x 4000 JPEG" ;;
  png8 | png16)
    depth="${picture#png}"
    set_dir="$pictures/png$depth" extension=png described="3840 x 2160 PNG, $depth bits a channel"
    if [ ! -f "$set_dir/ready" ]; then
      making="$set_dir.making.$$"
      mkdir -p "$making"
      i=0
      for gradient in '#c02020-#f0c040' '#2040c0-#40e0e0' '#20a020-#e0f080' '#802080-#f080c0'; do
        convert -size 3840x2160 "gradient:$gradient" -seed $((i + 1)) -attenuate 0.6 +noise Gaussian \
          -depth "$depth" "PNG48:$making/p$i.png"
        [ "$depth" = 16 ] || convert "$making/p$i.png" -depth 8 "PNG24:$making/p$i.png"
        i=$((i + 1))
      done
      touch "$making/ready"
      mv -T "$making" "$set_dir" 2>/dev/null || rm -rf "$making"
    fi
    ;;
  *) echo "--picture: jpeg, png8 or png16" >&2; exit 2 ;;
esac
start_screen 1920x1080
write_settings 300

# One launch: prints the time to the final pixels, or "-". Xvfb does not
# repaint what a stopped viewer's window left on the screen, so each launch
# takes the next of the four pictures: what is left never passes for the
# final pixels.
launches=0
final() { # VIEWER
  file="$set_dir/p$((launches % 4)).$extension"
  launches=$((launches + 1))
  case "$1" in
    moravel) set -- "$build/src/app/moravel" "$file" ;;
    base) set -- "$(cd "$baseline" && pwd)/src/app/moravel" "$file" ;;
    feh) set -- feh -g 1114x944+403+68 --scale-down --sort filename --start-at "$file" "$(dirname "$file")" ;;
  esac
  shots="$work/shots"; rm -rf "$shots"; mkdir "$shots"
  began="$(date +%s%N)"
  x "$@" >/dev/null 2>&1 &
  pid=$!; running="$running $pid"
  i=0
  while [ "$i" -lt 60 ]; do
    x xwd -root -silent >"$shots/$i.xwd"
    echo $(( ($(date +%s%N) - began) / 1000000 )) >"$shots/$i.t"
    i=$((i + 1))
  done
  sleep 3
  x xwd -root -silent >"$shots/final.xwd"
  stop "$pid"
  i=0
  while [ "$i" -lt 60 ]; do
    if [ "$(compare -metric AE "xwd:$shots/$i.xwd" "xwd:$shots/final.xwd" null: 2>&1)" = 0 ]; then
      cat "$shots/$i.t"; return
    fi
    i=$((i + 1))
  done
  echo -
}

n=0
while [ "$n" -lt "$busy" ]; do sh -c 'while :; do :; done' & loops="$loops $!"; n=$((n + 1)); done
mkdir -p "$work/results"
round=1
order="$viewers"
while [ "$round" -le "$rounds" ]; do
  for viewer in $order; do
    final "$viewer" >"$work/t"
    t="$(cat "$work/t")"
    if [ "$t" = - ]; then echo "$viewer round $round: no capture showed the final pixels" >&2
    else echo "$t" >>"$work/results/$viewer"; fi
  done
  order="$(echo "$order" | awk '{ for (i = 2; i <= NF; i++) printf "%s ", $i; print $1 }')"
  round=$((round + 1))
done

echo "Start to the final pixels, $described, Xvfb 1920x1080x24, $rounds rounds, $busy busy loops, ms: median (min)"
for viewer in $viewers; do
  set -- $(summary "$work/results/$viewer")
  echo "  $viewer: $1 ($2), each: $(tr '\n' ' ' <"$work/results/$viewer")"
done
[ -z "$baseline" ] || echo "  moravel/base: $(ratio "$(summary "$work/results/moravel" | cut -d' ' -f1)" "$(summary "$work/results/base" | cut -d' ' -f1)")"
echo "  moravel/feh: $(ratio "$(summary "$work/results/moravel" | cut -d' ' -f1)" "$(summary "$work/results/feh" | cut -d' ' -f1)")"
