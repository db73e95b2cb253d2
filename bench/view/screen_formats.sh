#!/bin/sh
# Today's photo formats on the screen: Moravel against qimgv, eog and feh,
# under Xvfb at 1920 x 1080 x 24, timed from the screen's pixels. Files,
# made once at run time into $MORAVEL_SCREENBENCH_FORMATS (default
# /tmp/moravel-screenbench-formats-v1), each in a folder of its own, from a
# gradient under a checkerboard of 120-pixel squares and noise:
#
#   heic-48  8000 x 6000 grid HEIC of 512-pixel tiles with a 320-pixel
#            thumbnail, as phones store them (make_grid_heic.py --thumb)
#   heic-12  4032 x 3024, the same (an iPhone's size)
#   dng-24   6000 x 4000 DNG with the camera's full-size JPEG preview
#            (make_dng.py --preview)
#   avif-12  4032 x 3024 AVIF (avifenc, which writes no thumbnail)
#   jxl-12   4032 x 3024 lossy JPEG XL (cjxl -d 1)
#
# Each viewer is launched with the file on its command line:
#
#   first:  launch to the boxes (five 64 x 64 boxes around the middle of its
#           window) showing the picture as it looks once settled, each box's
#           mean within --tolerance in every channel: a first frame
#   final:  launch to every pixel of the boxes being the settled screen's
#   stall:  Moravel again (a turn of its own, so the keys do not slow the
#           times above), F10 pressed every 100 ms from the moment its window
#           is on the screen until the final pixels, each press once the one
#           before was answered: the longest time from a press to the window
#           title that press makes (its slide-show timer toggled, " Auto" and
#           back), read from the X server; how long the window's thread kept
#           a person waiting during the load
#
# Then quick steps: a folder of ten 12-megapixel HEICs with thumbnails, the
# "next" key (Page Down for Moravel, Right for qimgv) pressed as soon as the
# picture's final pixels are on the screen, nine steps a round; the key to
# the next picture's final pixels. Moravel runs without a transition here.
#
# How each viewer shows each file once settled is read first, untimed: every
# pixel of the boxes still for 8 s, up to 60 s after the launch. A viewer
# whose middle box is not the file's own middle colour then does not read
# that format (said in the table; feh reads through imlib2's loaders, eog
# through gdk-pixbuf's, qimgv through Qt 5's image plugins), unless it shows
# the DNG developed from its raw mosaic (four flat quarters, not the
# preview's scene) as LibRaw's dcraw_emu does: then it is timed to that, and
# said so. The programs
# take turns within each round; medians (minimum) over the rounds, ms.
# Every launch times out after 60 s. Exit status 1 only when something could
# not be measured, never for speed.
#
# Usage: bench/view/screen_formats.sh [--rounds N] [--viewers "moravel qimgv eog feh"]
#          [--files "heic-48 heic-12 dng-24 avif-12 jxl-12"] [--steps N]
#          [--cores LIST] [--busy N] [--baseline BUILD_DIR] [--tolerance N]
#          [BUILD_DIR]
#   BUILD_DIR (default build/) holds src/app/moravel, its moravel-decode and
#   bench/view/screen_probe; build it as Release.
#   --steps N: quick steps a round (0 leaves them out; at most 9).
#   --cores LIST (taskset's, e.g. 0,1): the viewers, their helpers and the
#   busy loops run on those CPUs, the X server and the probe on the others.
#   --busy N: N busy loops beside the viewers, on their CPUs.
#   --baseline adds the viewer "base": the moravel of another build, run in
#   turn with the others, its stall measured as well.
#   Needs qimgv with kimageformat-plugins, eog with heif-gdk-pixbuf and
#   libavif-gdk-pixbuf, feh, heif-enc, avifenc, cjxl and the XTEST headers:
#   scripts/install-deps --bench.
set -eu

here="$(cd "$(dirname "$0")" && pwd)"
source_dir="$(cd "$here/../.." && pwd)"
. "$here/screen_common.sh"
private_bus "$@"

rounds=5
viewers="moravel qimgv eog feh"
files="heic-48 heic-12 dng-24 avif-12 jxl-12"
steps=9
cores=""
busy=0
baseline=""
tolerance=12
takes="rounds viewers files steps cores busy baseline tolerance"
parse_arguments "$@"
moravel="$build/src/app/moravel"
probe="$build/bench/view/screen_probe"
for tool in "$moravel" "$build/src/app/moravel-decode" "$probe"; do
  [ -x "$tool" ] || { echo "missing $tool: cmake --build $build --target moravel moravel-decode screen_probe" >&2; exit 2; }
done
if [ -n "$baseline" ]; then
  [ -x "$baseline/src/app/moravel" ] || { echo "missing $baseline/src/app/moravel" >&2; exit 2; }
  case " $viewers " in *" base "*) ;; *) viewers="$(echo "$viewers" | sed 's/moravel/moravel base/')" ;; esac
fi
for viewer in $viewers; do
  case "$viewer" in
    moravel | base) ;;
    qimgv | eog | feh) command -v "$viewer" >/dev/null 2>&1 || { echo "missing $viewer: scripts/install-deps --bench" >&2; exit 2; } ;;
    *) echo "unknown viewer $viewer" >&2; exit 2 ;;
  esac
done
for kind in $files; do
  case "$kind" in heic-48 | heic-12 | dng-24 | avif-12 | jxl-12) ;; *) echo "unknown file $kind" >&2; exit 2 ;; esac
done
[ "$steps" -le 9 ] || steps=9
for tool in xdotool xwininfo Xvfb convert heif-enc avifenc cjxl taskset; do
  command -v "$tool" >/dev/null 2>&1 || { echo "missing $tool: scripts/install-deps --bench" >&2; exit 2; }
done
build_type="$(sed -n 's/^CMAKE_BUILD_TYPE:[A-Z]*=//p' "$build/CMakeCache.txt" 2>/dev/null || true)"
[ "$build_type" = "Release" ] || echo "note: $build is a '${build_type:-unknown}' build, not Release"

# The files, made once (a few minutes); sets pictures. Each kind's folder
# holds its one picture and "middle", the colour of the picture's middle.
make_format_pictures() {
  pictures="${MORAVEL_SCREENBENCH_FORMATS:-/tmp/moravel-screenbench-formats-v1}"
  [ -f "$pictures/ready" ] && return 0
  echo "making the pictures in $pictures (once, a few minutes)"
  making="$pictures.making.$$"
  mkdir -p "$making"
  scripts="$source_dir/tests/fixtures/pictures"
  paint() { # SIZE GRADIENT SEED OUT: a gradient under 120-pixel squares and noise
    convert -size "$1" "gradient:$2" \( -size "$(echo "$1" | awk -Fx '{ print int($1 / 8) "x" int($2 / 8) }')" \
      pattern:checkerboard -scale 800% \) -compose overlay -composite -seed "$3" -attenuate 0.6 \
      +noise Gaussian "$4"
  }
  middle() { # PICTURE -> R,G,B of its middle
    convert "$1" -gravity center -crop 4%x4%+0+0 +repage -resize '1x1!' \
      -format '%[fx:int(255*r+0.5)],%[fx:int(255*g+0.5)],%[fx:int(255*b+0.5)]\n' info:
  }
  heic() { /usr/bin/python3 "$scripts/make_grid_heic.py" --quality 50 --thumb 320 "$1" "$2" >/dev/null; }
  for kind in heic-48 heic-12 dng-24 avif-12 jxl-12; do
    mkdir "$making/$kind"
    # avifenc reads no PPM.
    painted="$making/painted.png"
    case "$kind" in
      heic-48) paint 8000x6000 '#c02020-#40a0e0' 1 "$painted"; heic "$painted" "$making/$kind/picture.heic" ;;
      heic-12) paint 4032x3024 '#20a020-#e0f080' 2 "$painted"; heic "$painted" "$making/$kind/picture.heic" ;;
      dng-24)
        paint 6000x4000 '#802080-#f080c0' 3 "$painted"
        convert "$painted" -sampling-factor 2x2 -quality 90 "$making/preview.jpg"
        /usr/bin/python3 "$scripts/make_dng.py" --size 6000x4000 --noise --preview "$making/preview.jpg" \
          "$making/$kind/picture.dng"
        rm "$making/preview.jpg" ;;
      avif-12)
        paint 4032x3024 '#2040c0-#f0c040' 4 "$painted"
        avifenc -s 8 --min 20 --max 30 "$painted" "$making/$kind/picture.avif" >/dev/null ;;
      jxl-12)
        paint 4032x3024 '#c06010-#10c0a0' 5 "$painted"
        cjxl -d 1 "$painted" "$making/$kind/picture.jxl" >/dev/null 2>&1 ;;
    esac
    middle "$painted" >"$making/$kind/middle"
    rm "$painted"
  done
  # The quick steps' ten, each unlike the one before where the boxes are.
  mkdir "$making/steps"
  i=0
  for gradient in '#c02020-#f0c040' '#2040c0-#40e0e0' '#20a020-#e0f080' '#802080-#f080c0' \
    '#c06010-#10c0a0' '#e0e0e0-#404040' '#40e0e0-#c02020' '#f0c040-#2040c0' '#e0f080-#802080' \
    '#404040-#20a020'; do
    paint 4032x3024 "$gradient" $((10 + i)) "$making/painted.png"
    heic "$making/painted.png" "$making/steps/s$i.heic"
    middle "$making/painted.png" >"$making/steps/s$i.middle"
    rm "$making/painted.png"
    i=$((i + 1))
  done
  touch "$making/ready"
  # Another run may have made them meanwhile: keep the first.
  mv -T "$making" "$pictures" 2>/dev/null || rm -rf "$making"
}
make_format_pictures
# What a viewer that develops the raw itself shows (make_dng.py's mosaic is
# four flat quarters, not its preview's scene): LibRaw's own development.
if [ ! -f "$pictures/dng-24/raw-middle" ] && command -v dcraw_emu >/dev/null 2>&1; then
  dcraw_emu -h -T -Z - "$pictures/dng-24/picture.dng" | convert tiff:- -gravity center -crop 4%x4%+0+0 +repage \
    -resize '1x1!' -format '%[fx:int(255*r+0.5)],%[fx:int(255*g+0.5)],%[fx:int(255*b+0.5)]\n' info: \
    >"$pictures/dng-24/raw-middle.$$" && mv "$pictures/dng-24/raw-middle.$$" "$pictures/dng-24/raw-middle"
fi

load_before="$(cut -d' ' -f1-3 /proc/loadavg)"
work="$(mktemp -d)"
xvfb_pid=""
root_pid=""
running=""
loops=""
cleanup() {
  for pid in $running $loops; do kill "$pid" 2>/dev/null || true; done
  stop_screen
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' HUP INT PIPE TERM
failed=0
fail() { echo "FAIL $*" >&2; failed=1; }

# With --cores, the viewers (and what they start) run on those CPUs and this
# script, the X server and the probe on the others.
pin=""
if [ -n "$cores" ]; then
  others="$(awk -v given="$cores" -v count="$(nproc --all)" 'BEGIN {
    n = split(given, parts, ","); for (i = 1; i <= n; i++) {
      if (split(parts[i], r, "-") == 2) { for (c = r[1]; c <= r[2]; c++) taken[c] = 1 } else taken[parts[i]] = 1 }
    for (c = 0; c < count; c++) if (!(c in taken)) list = list (list == "" ? "" : ",") c
    print list }')"
  [ -n "$others" ] || { echo "--cores $cores leaves no CPU for the X server and the probe" >&2; exit 2; }
  taskset -pc "$others" $$ >/dev/null
  pin="taskset -c $cores"
fi

start_screen 1920x1080
# No transition (for the steps), a 10 s slide interval (F10 leaves the
# timer running for the length of a stall), and every type in the list.
write_settings 300 0 10
echo AllTypes=1 >>"$XDG_CONFIG_HOME/Tarnwick/Moravel.conf"
mkdir -p "$work/looks" "$work/results"

# Runs screen_probe MODE OPTIONS... with VIEWER showing FILE (its folder for
# the quick steps) after "--".
probe_viewer() { # VIEWER FILE MODE OPTIONS...
  viewer="$1"; file="$2"; shift 2
  set -- "$@" --log "$work/$viewer.log" --
  # shellcheck disable=SC2086 # $pin is taskset and its options, or nothing
  case "$viewer" in
    moravel) x env QT_QPA_PLATFORM=xcb "$probe" "$@" $pin "$moravel" "$file" ;;
    base) x env QT_QPA_PLATFORM=xcb "$probe" "$@" $pin "$baseline/src/app/moravel" "$file" ;;
    qimgv) x env QT_QPA_PLATFORM=xcb "$probe" "$@" $pin qimgv "$file" ;;
    eog) x "$probe" "$@" $pin eog "$file" ;;
    feh) x "$probe" "$@" $pin feh -g 1114x944+403+68 --scale-down "$file" ;;
  esac
}
next_key() { case "$1" in moravel | base) echo Next ;; *) echo Right ;; esac; }
distance() { # COLOUR COLOUR -> the largest channel difference
  echo "$1 $2" | awk '{ split($1, p, ","); split($2, q, ","); d = 0
    for (c = 1; c <= 3; c++) { e = p[c] - q[c]; if (e < 0) e = -e; if (e > d) d = e }
    print d }'
}
# The boxes around the middle of a window given as "left top width height".
boxes_of() {
  set -- $1
  cx=$(($1 + $3 / 2)); cy=$(($2 + $4 / 2))
  echo "$((cx - 32)),$((cy - 32)),64,64;$((cx - 182)),$((cy - 32)),64,64;$((cx + 118)),$((cy - 32)),64,64;$((cx - 32)),$((cy - 122)),64,64;$((cx - 32)),$((cy + 58)),64,64"
}
# Waits until nothing of a stopped viewer is left in the boxes.
clear_screen() { # POINTS
  want="$(echo "$1" | awk -F';' -v c="$background" '{ for (i = 1; i <= NF; i++) printf "%s%s", (i > 1 ? ";" : ""), c }')"
  x "$probe" wait --points "$1" --expect "$want" --tolerance 0 --timeout 5000 >/dev/null ||
    fail "the screen still shows a stopped viewer's window"
}
file_of() { ls "$pictures/$1"/picture.*; }

# How each viewer shows each file once settled: its boxes and their pixels.
for kind in $files; do
  echo "reading how each viewer shows $kind" >&2
  file="$(file_of "$kind")"
  middle="$(cat "$pictures/$kind/middle")"
  for viewer in $viewers; do
    probe_viewer "$viewer" "$file" launch --points 960,540 >"$work/started"
    pid="$(cut -d' ' -f1 "$work/started")"; running="$running $pid"
    if ! found="$(still_window "$pid" "$viewer")"; then
      echo "$viewer does not read $kind: no window" >"$work/results/$kind.$viewer.none"; stop "$pid"; continue
    fi
    points="$(boxes_of "${found#* }")"
    if ! shown="$(x "$probe" settle --points "$points" --quiet 8000 --timeout 60000 \
      --save "$work/looks/$kind.$viewer")"; then
      fail "$viewer $kind: the screen never stood still"; stop "$pid"; continue
    fi
    stop "$pid"
    centre="${shown%%;*}"
    raw="$(cat "$pictures/$kind/raw-middle" 2>/dev/null || echo 999,999,999)"
    # The raw's middle is where its four flat quarters meet: exact, unlike
    # an eog that shows an empty picture's grey checkerboard there.
    if [ "$(distance "$centre" "$middle")" -gt 40 ] && [ "$(distance "$centre" "$raw")" -le 12 ]; then
      echo "$viewer shows $kind developed from the raw (its middle $centre, LibRaw's $raw), not its preview" \
        >"$work/results/$kind.$viewer.note"
    fi
    if [ "$(distance "$centre" "$middle")" -gt 40 ] && [ "$(distance "$centre" "$raw")" -gt 12 ]; then
      echo "$viewer does not read $kind: its middle shows $centre, not the picture's $middle" \
        >"$work/results/$kind.$viewer.none"
      rm -f "$work/looks/$kind.$viewer"
    else
      echo "$points" >"$work/looks/$kind.$viewer.points"
      echo "$shown" >"$work/looks/$kind.$viewer.means"
    fi
    clear_screen "$points"
  done
done

# The same for the quick steps, stepping through the folder: its ten
# screens, each of them kept.
step_viewers=""
[ "$steps" -eq 0 ] || echo "reading how moravel and qimgv show the quick steps' pictures" >&2
[ "$steps" -eq 0 ] || for viewer in $viewers; do
  case "$viewer" in moravel | base | qimgv) ;; *) continue ;; esac
  probe_viewer "$viewer" "$pictures/steps/s0.heic" launch --points 960,540 >"$work/started"
  pid="$(cut -d' ' -f1 "$work/started")"; running="$running $pid"
  if ! found="$(still_window "$pid" "$viewer")"; then fail "$viewer steps: no window"; stop "$pid"; continue; fi
  window="${found%% *}"
  points="$(boxes_of "${found#* }")"
  ok=1
  k=0
  while [ "$k" -le "$steps" ]; do
    if [ "$k" -gt 0 ] && ! x "$probe" key --window "$window" --key "$(next_key "$viewer")" --points "$points" \
      --timeout 60000 >/dev/null; then
      fail "$viewer steps: no step to s$k.heic"; ok=0; break
    fi
    if ! shown="$(x "$probe" settle --points "$points" --quiet 5000 --timeout 60000 --save "$work/looks/steps.$viewer.$k")"; then
      fail "$viewer steps: s$k.heic never stood still"; ok=0; break
    fi
    if [ "$(distance "${shown%%;*}" "$(cat "$pictures/steps/s$k.middle")")" -gt 40 ]; then
      fail "$viewer steps: its middle shows ${shown%%;*}, not s$k.heic's"; ok=0; break
    fi
    k=$((k + 1))
  done
  stop "$pid"
  clear_screen "$points"
  [ "$ok" -eq 0 ] || { step_viewers="$step_viewers $viewer"; echo "$points" >"$work/looks/steps.$viewer.points"; }
done
n=0
# shellcheck disable=SC2086 # $pin is taskset and its options, or nothing
while [ "$n" -lt "$busy" ]; do $pin sh -c 'while :; do :; done' & loops="$loops $!"; n=$((n + 1)); done

# The timed rounds: the viewers take turns, each round starting with the
# next; Moravel's stall is a turn of its own.
order=""
for viewer in $viewers; do
  order="$order $viewer"
  case "$viewer" in moravel | base) order="$order $viewer-keys" ;; esac
done
round=1
while [ "$round" -le "$rounds" ]; do
  echo "round $round of $rounds" >&2
  for kind in $files; do
    file="$(file_of "$kind")"
    for turn in $order; do
      viewer="${turn%-keys}"
      [ -f "$work/looks/$kind.$viewer" ] || continue
      points="$(cat "$work/looks/$kind.$viewer.points")"
      set -- --points "$points" --expect "$(cat "$work/looks/$kind.$viewer.means")" --tolerance "$tolerance" \
        --final "$work/looks/$kind.$viewer" --timeout 60000
      [ "$turn" = "$viewer" ] || set -- "$@" --stall-key F10 --stall-titles ' Auto;)' --stall-every 100
      if probe_viewer "$viewer" "$file" launch "$@" >"$work/started"; then
        read -r pid _ first final longest presses _ <"$work/started"
        if [ "$turn" = "$viewer" ]; then
          echo "$first" >>"$work/results/$kind.$viewer.first"
          echo "$final" >>"$work/results/$kind.$viewer.final"
        else
          echo "$longest" >>"$work/results/$kind.$viewer.stall"
          echo "$presses" >>"$work/results/$kind.$viewer.presses"
        fi
      else
        fail "$turn $kind round $round: $(cut -d' ' -f2- "$work/started")"
      fi
      pid="$(cut -d' ' -f1 "$work/started")"
      [ -z "$pid" ] || { running="$running $pid"; stop "$pid"; }
      clear_screen "$points"
    done
    order="$(echo "$order" | awk '{ for (i = 2; i <= NF; i++) printf "%s ", $i; print $1 }')"
  done
  for viewer in $step_viewers; do
    points="$(cat "$work/looks/steps.$viewer.points")"
    if ! probe_viewer "$viewer" "$pictures/steps/s0.heic" launch --points "$points" \
      --final "$work/looks/steps.$viewer.0" --timeout 60000 >"$work/started"; then
      fail "$viewer steps round $round: s0.heic did not come"
    else
      pid="$(cut -d' ' -f1 "$work/started")"; running="$running $pid"
      finals=""
      k=1
      while [ "$k" -le "$steps" ]; do finals="$finals${finals:+;}$work/looks/steps.$viewer.$k"; k=$((k + 1)); done
      window="$(window_of "$pid" "$viewer")"
      x "$probe" key --window "$window" --key "$(next_key "$viewer")" --points "$points" --repeat "$steps" \
        --final "$finals" --timeout 60000 >"$work/stepped" ||
        fail "$viewer steps round $round: a step's final pixels did not come"
      cut -d' ' -f2 "$work/stepped" >>"$work/results/steps.$viewer"
    fi
    pid="$(cut -d' ' -f1 "$work/started")"
    [ -z "$pid" ] || stop "$pid"
    clear_screen "$points"
  done
  step_viewers="$(echo "$step_viewers" | awk '{ for (i = 2; i <= NF; i++) printf "%s ", $i; print $1 }')"
  round=$((round + 1))
done

# The tables.
cell() { # FILE -> "median (min)" or "-"
  set -- $(summary "$1")
  [ "$3" -gt 0 ] && echo "$1 ($2)" || echo "-"
}
median_of() { set -- $(summary "$1"); echo "$1"; }
echo
echo "Today's formats on the screen, Xvfb 1920x1080x24, $rounds rounds, ms: median (min)"
echo "  viewers on CPUs ${cores:-any}, $busy busy loops beside them; load average (1, 5, 15 min) on $(nproc --all) cores: $load_before before, $(cut -d' ' -f1-3 /proc/loadavg) after"
echo "  pictures in $pictures"
[ -z "$baseline" ] || echo "  base: the moravel built in $baseline"
others="$(echo "$viewers" | tr ' ' '\n' | grep -vx moravel | tr '\n' ' ')"
printf '%-8s %-10s' file measure
for viewer in $viewers; do printf ' %-14s' "$viewer"; done
for other in $others; do printf ' %-10s' "/$other"; done
echo
for kind in $files; do
  for measure in first final stall; do
    printf '%-8s %-10s' "$kind" "$measure"
    for viewer in $viewers; do
      if [ "$measure" = stall ] && case "$viewer" in moravel | base) false ;; *) true ;; esac; then text=""
      elif [ -f "$work/results/$kind.$viewer.none" ]; then text="unread"
      else text="$(cell "$work/results/$kind.$viewer.$measure")"; fi
      printf ' %-14s' "$text"
    done
    [ "$measure" = stall ] || for other in $others; do
      printf ' %-10s' "$(ratio "$(median_of "$work/results/$kind.moravel.$measure")" "$(median_of "$work/results/$kind.$other.$measure")")"
    done
    echo
  done
done
for file in "$work"/results/*.none "$work"/results/*.note; do
  [ ! -f "$file" ] || echo "  $(cat "$file")"
done
echo "  stall: the longest wait of F10 for its title (presses answered each round: $(cat "$work"/results/*.presses 2>/dev/null | tr '\n' ' '))"
if [ -n "$step_viewers" ]; then
  echo
  echo "Quick steps through ten 12-megapixel HEICs with thumbnails ($steps a round): key to the final pixels, ms"
  for viewer in $step_viewers; do
    set -- $(summary "$work/results/steps.$viewer")
    echo "  $viewer: $1 median ($2 min) over $3 steps"
  done
  case " $step_viewers " in
    *" qimgv "*) case " $step_viewers " in *" moravel "*)
      echo "  moravel/qimgv: $(ratio "$(median_of "$work/results/steps.moravel")" "$(median_of "$work/results/steps.qimgv")")" ;; esac ;;
  esac
fi
echo "each round, ms, in order:"
for file in "$work"/results/*; do
  case "$file" in *.none | *.note | *.presses) continue ;; esac
  printf '  %-22s %s\n' "$(basename "$file")" "$(awk '{ printf "%.0f ", $1 }' "$file")"
done
exit "$failed"
