#!/bin/sh
# Animations on the screen under Xvfb: the real viewer on GIF, APNG and WebP
# files Pillow writes here (make_animations.py --screen: red, green and blue
# frames of 600, 1200 and 1800 ms), each showing its frames in turn, the
# longer ones longer; a GIF of 0 ms delays playing (at 100 ms a frame); an
# APNG played once staying on its last frame; and a step away from a GIF
# mid-animation leaving the next picture alone. The colour is read at the window's centre from screenshots.
# Usage: e2e_animation.sh MORAVEL_BINARY MAKE_ANIMATIONS_PY
set -eu
viewer="$1"
make="$2"
work="$(mktemp -d)"
viewer_pid=""
xvfb_pid=""
trap 'kill "$viewer_pid" 2>/dev/null || true; kill "$xvfb_pid" 2>/dev/null || true; rm -rf "$work"' EXIT

/usr/bin/python3 "$make" --screen "$work/pictures"
mkdir -p "$work/config/Tarnwick" "$work/away"
cat >"$work/config/Tarnwick/Moravel.conf" <<'CONF'
[General]
TransitionType=0
AutoLoop=1
CONF
cp "$work/pictures/slow.gif" "$work/away/a.gif"
cp "$work/pictures/still.gif" "$work/away/b.gif"

. "$(dirname "$0")/../support/xvfb.sh"
. "$(dirname "$0")/../support/poll.sh"
start_xvfb "$work"
x() { DISPLAY=":$display" "$@"; }

# The 1114 x 944 window centred on 1280 x 1024 (no window manager): its
# centre, where the fitted picture's centre is.
cx=640; cy=512
colour() { # -> R, G, B, W (white), K (black) or ? at the centre
  x import -window root -crop "1x1+$cx+$cy" +repage "$work/px.png" 2>/dev/null || { echo "?"; return; }
  convert "$work/px.png" -format "%[fx:int(255*u.r)] %[fx:int(255*u.g)] %[fx:int(255*u.b)]" info: |
    awk '{ hi = 200; lo = 60
      if ($1 > hi && $2 < lo && $3 < lo) print "R"; else if ($1 < lo && $2 > hi && $3 < lo) print "G";
      else if ($1 < lo && $2 < lo && $3 > hi) print "B"; else if ($1 > hi && $2 > hi && $3 > hi) print "W";
      else if ($1 < lo && $2 < lo && $3 < lo) print "K"; else print "?" }'
}
start() { # FOLDER FILE
  XDG_CONFIG_HOME="$work/config" DISPLAY=":$display" QT_QPA_PLATFORM=xcb \
    "$viewer" "$1/$2" >"$work/viewer.log" 2>&1 &
  viewer_pid=$!
}
stop() {
  kill "$viewer_pid" 2>/dev/null || true
  wait "$viewer_pid" 2>/dev/null || true
  viewer_pid=""
}
fail=0
ok() { echo "ok   $*"; }
bad() { echo "FAIL $*"; fail=1; }

# watch NAME: samples the centre until the frames have come round twice (red,
# green, blue, red, green, blue, red seen in that order), 90 s at most. Each
# change must be to the next frame; the samples of each colour are counted.
watch() {
  seq=""; last=""; nr=0; ng=0; nb=0; wrong=""
  end=$(($(date +%s) + 90))
  while [ "$(date +%s)" -lt "$end" ]; do
    c="$(colour)"
    case "$c" in R) nr=$((nr + 1)) ;; G) ng=$((ng + 1)) ;; B) nb=$((nb + 1)) ;; *) continue ;; esac
    if [ "$c" != "$last" ]; then
      case "$last$c" in ""?|RG|GB|BR) ;; *) wrong="$wrong $last>$c" ;; esac
      seq="$seq$c"; last="$c"
    fi
    case "$seq" in *RGBRGBR*) break ;; esac
  done
}

for file in slow.gif slow.png slow.webp; do
  start "$work/pictures" "$file"
  watch
  case "$seq" in
    *RGBRGBR*) ok "$file: frames in turn ($seq), samples red $nr, green $ng, blue $nb" ;;
    *) bad "$file: frames seen $seq" ;;
  esac
  [ -z "$wrong" ] || bad "$file: out of turn:$wrong"
  # 600, 1200 and 1800 ms: the longer a frame, the more samples it has.
  if [ "$nr" -lt "$ng" ] && [ "$ng" -lt "$nb" ]; then ok "$file: longer frames shown longer"
  else bad "$file: samples red $nr, green $ng, blue $nb"; fi
  stop
done

# Delays of 0 ms show for 100 ms each: the frames keep changing, many times
# in the time one slow frame would show.
start "$work/pictures" zero-delay.gif
changes=0; last=""; seen=""
changing() {
  c="$(colour)"
  case "$c" in R|G|B) ;; *) return 1 ;; esac
  [ "$c" = "$last" ] || { changes=$((changes + 1)); last="$c"; }
  case "$seen" in *"$c"*) ;; *) seen="$seen$c" ;; esac
  [ "$changes" -ge 12 ] && [ "${#seen}" -eq 3 ]
}
if poll 60 changing; then ok "zero-delay.gif: $changes changes over $seen"
else bad "zero-delay.gif: $changes changes over '$seen'"; fi
stop

# Played once: on blue, its last frame, it stays through two more rounds'
# time.
start "$work/pictures" slow-once.png
on_blue() { [ "$(colour)" = B ]; }
if poll 60 on_blue; then
  stayed=1
  end=$(($(date +%s) + 8))
  while [ "$(date +%s)" -lt "$end" ]; do
    c="$(colour)"
    [ "$c" = B ] || { stayed=0; break; }
  done
  if [ "$stayed" = 1 ]; then ok "slow-once.png: stays on its last frame"
  else bad "slow-once.png: showed $c after its last frame"; fi
else
  bad "slow-once.png: never reached its last frame"
fi
stop

# A step away in the middle: the next picture (white) stays.
start "$work/away" a.gif
on_green() { [ "$(colour)" = G ]; }
if poll 60 on_green; then
  x xdotool key Next
  on_white() { [ "$(colour)" = W ]; }
  if poll 30 on_white; then
    stayed=1
    end=$(($(date +%s) + 6))
    while [ "$(date +%s)" -lt "$end" ]; do
      c="$(colour)"
      [ "$c" = W ] || { stayed=0; break; }
    done
    if [ "$stayed" = 1 ]; then ok "step away: the next picture stays"
    else bad "step away: a frame ($c) showed over the next picture"; fi
  else
    bad "step away: the next picture never showed"
  fi
else
  bad "a.gif: never reached its second frame"
fi
stop

[ "$fail" = 0 ] || { cat "$work/viewer.log"; exit 1; }
echo "all animation checks passed"
