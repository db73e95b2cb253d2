# Shared by the screen benchmarks (sourced): their options, a private
# session bus, the test pictures, a private Xvfb screen with a background
# colour of its own, private settings and ways to start, find and stop a
# viewer. The caller sets source_dir (and, past the options, work), and
# defines fail.

# Runs the script again inside a private session bus that every program it
# starts shares, the bus daemons' chatter going nowhere; the script's own
# output reaches the caller through fds 3 and 4. Call it with the script's
# arguments before anything else.
private_bus() {
  if [ -z "${MORAVEL_SCREENBENCH_BUS:-}" ] && command -v dbus-run-session >/dev/null 2>&1; then
    exec 3>&1 4>&2
    MORAVEL_SCREENBENCH_BUS=1 exec dbus-run-session -- "$0" "$@" >/dev/null 2>&1
  fi
  [ -z "${MORAVEL_SCREENBENCH_BUS:-}" ] || exec 1>&3 2>&4 3>&- 4>&-
}

# The options: the caller names those it takes in $takes ("rounds baseline
# busy"), each --NAME VALUE setting the variable NAME over the default the
# caller gave it; a word without dashes is the build folder; -h prints the
# script's opening comment. Sets build (absolute; default build/ of the
# source) and makes baseline absolute when given.
parse_arguments() {
  build=""
  while [ $# -gt 0 ]; do
    case "$1" in
      -h | --help) sed -n '2,/^set -eu/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 0 ;;
      --*)
        name="${1#--}"
        case "$name" in *[!a-z]* | "") name="-" ;; esac
        case " $takes " in
          *" $name "*) ;;
          *) echo "$(basename "$0"): unknown option $1 (--help)" >&2; exit 2 ;;
        esac
        [ $# -ge 2 ] || { echo "$(basename "$0"): $1 needs a value" >&2; exit 2; }
        eval "$name=\$2"
        shift 2
        ;;
      *) build="$1"; shift ;;
    esac
  done
  [ -n "$build" ] || build="$source_dir/build"
  [ -d "$build" ] || { echo "no build folder $build" >&2; exit 2; }
  build="$(cd "$build" && pwd)"
  if [ -n "${baseline:-}" ]; then
    [ -d "$baseline" ] || { echo "no build folder $baseline" >&2; exit 2; }
    baseline="$(cd "$baseline" && pwd)"
  fi
}

# The pictures: four distinct 6000 x 4000 JPEGs (quality 90, 4:2:0), a vertical
# gradient each under noise (about 8 MB, as dense as a camera's), and a
# folder of 200 hard links to them in turn. Sets pictures, middle0, middle1.
make_pictures() {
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
}

# A screen of SIZE (WIDTHxHEIGHT) on a free display, its background the one
# colour no picture here shows where it is sampled, kept by a client that
# stays connected (it also keeps Xvfb from resetting between the programs).
# Sets display, xvfb_pid, root_pid and background.
background="0,160,0"
start_screen() { # SIZE
  . "$source_dir/tests/support/xvfb.sh"
  start_xvfb "$work" "${1}x24"
  [ -e "/tmp/.X11-unix/X$display" ] || { cat "$work/xvfb.log"; echo "Xvfb did not start" >&2; exit 1; }
  DISPLAY=":$display" "$probe" root --expect "$background" >/dev/null &
  root_pid=$!
  for _ in $(seq 50); do
    [ "$(x "$probe" sample --points 5,5)" = "$background" ] && break
    sleep 0.1
  done
  [ "$(x "$probe" sample --points 5,5)" = "$background" ] || { echo "the screen's background stays unpainted" >&2; exit 1; }
  # The pointer waits in a corner, away from the boxes and from hover effects.
  x xdotool mousemove "$(( ${1%x*} - 1 ))" "$(( ${1#*x} - 1 ))"
}
stop_screen() {
  [ -z "$root_pid" ] || kill "$root_pid" 2>/dev/null || true
  [ -z "$xvfb_pid" ] || { kill "$xvfb_pid" 2>/dev/null || true; wait "$xvfb_pid" 2>/dev/null || true; }
  root_pid=""; xvfb_pid=""
}
x() { DISPLAY=":$display" "$@"; }

# Private settings for every viewer; Moravel's fixes its transition (a cross
# fade of SPEED ms unless TYPE says otherwise; 0 is none), so the first frame
# after a step differs from the picture before at once, and its slide
# interval (SECONDS, 4 unless given). qimgv gets Moravel's window place and
# size, and no welcome on its first start.
write_settings() { # SPEED [TYPE [SECONDS]]
  export XDG_CONFIG_HOME="$work/config" XDG_CACHE_HOME="$work/cache" XDG_DATA_HOME="$work/data"
  mkdir -p "$XDG_CONFIG_HOME/Tarnwick" "$XDG_CONFIG_HOME/qimgv" "$XDG_CACHE_HOME" "$XDG_DATA_HOME"
  printf '[General]\nfirstRun=false\nlastVerMajor=1\nlastVerMinor=0\nlastVerMicro=2\n' \
    >"$XDG_CONFIG_HOME/qimgv/qimgv.conf"
  printf '[General]\nmaximizedWindow=false\nwindowGeometry=@Rect(403 68 1114 944)\n' \
    >"$XDG_CONFIG_HOME/qimgv/savedState.conf"
  cat >"$XDG_CONFIG_HOME/Tarnwick/Moravel.conf" <<CONF
[General]
ImageTime=${3:-4}
TransitionType=${2:-1}
TransitionSpeed=$1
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
# Waits until the window of PID keeps its place and size for half a second;
# prints the window and its geometry.
still_window() { # PID VIEWER
  window=""; last=""; same=0
  for _ in $(seq 200); do
    sleep 0.1
    window="$(window_of "$1" "$2")"
    [ -n "$window" ] || continue
    now="$(geometry_of "$window")"
    if [ "$now" = "$last" ]; then same=$((same + 1)); else same=0; last="$now"; fi
    [ "$same" -ge 5 ] && { echo "$window $last"; return 0; }
  done
  return 1
}
summary() { # FILE -> "median min count"
  [ -s "$1" ] || { echo "- - 0"; return; }
  sort -n "$1" | awk '{ v[NR] = $1 } END { m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
    printf "%.0f %.0f %d\n", m, v[1], NR }'
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (a == "-" || b == "-" || b == 0) print "-"; else printf "%.2f", a / b }'; }
