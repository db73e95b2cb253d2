#!/bin/sh
# Starts the real viewer under Xvfb on the first picture of a folder tree
# (two pictures in the root, two in a subfolder, one in a hidden folder) with
# "Include Subfolders" on in its settings file, and steps with Page Down as a
# user would, reading the window title as the X server holds it:
# - the count reaches the four pictures the folder and its subfolder hold,
#   and the steps name them in order, the subfolder's after the root's;
# - a picture file deleted just ahead is passed over by the next step, with
#   no message box;
# - a picture file added to the subfolder makes the count grow.
# Then again with "Shuffle" on as well: the opened picture and three steps
# name the four pictures once each, and the step into the next round (Auto
# Loop) does not show the picture just shown again.
# Last, "Shuffle" alone with a fixed transition, started twice in the folder
# of the picture it opens: each run's round begins with that picture and
# shows all ten once, and the two runs' orders differ (they agree by chance
# once in 9! = 362880).
# Usage: e2e_collection.sh MORAVEL_BINARY
set -eu
viewer="$1"
work="$(mktemp -d)"
viewer_pid=""
xvfb_pid=""
trap 'kill "$viewer_pid" 2>/dev/null || true; kill "$xvfb_pid" 2>/dev/null || true; rm -rf "$work"' EXIT

picture() { # colour path: a small JPEG, put in place whole
  convert -size 64x48 "xc:$1" "$work/new.jpg"
  mv "$work/new.jpg" "$2"
}
make_tree() { # root
  mkdir -p "$1/sub" "$1/.hidden"
  picture red "$1/01-red.jpg"
  picture green "$1/02-green.jpg"
  picture blue "$1/sub/03-blue.jpg"
  picture yellow "$1/sub/04-yellow.jpg"
  picture white "$1/.hidden/00-hidden.jpg"
}
settings() { # shuffle: 0 or 1; subfolders and transition type, 1 and 0 unless given
  mkdir -p "$work/config/Tarnwick"
  cat >"$work/config/Tarnwick/Moravel.conf" <<CONF
[General]
ImageTime=10
TransitionType=${3:-0}
TransitionSpeed=100
AutoLoop=1
Subfolders=${2:-1}
Shuffle=$1
CONF
}

. "$(dirname "$0")/../support/xvfb.sh"
. "$(dirname "$0")/../support/poll.sh"
x() { DISPLAY=":$display" "$@"; }
start_xvfb "$work"

fail=0
ok() { echo "ok   $*"; }
bad() { echo "FAIL $*"; fail=1; }
title_of() { x xprop -id "$window" _NET_WM_NAME | sed -n 's/^_NET_WM_NAME([A-Z0-9_]*) = "\(.*\)"$/\1/p'; }
# The picture's part of a title: "01-red.jpg  (1/4)", after the prefix's
# last run of six spaces.
shown() { title_of | sed 's/^.*      //'; }
name_of() { printf '%s\n' "$1" | sed 's/  ([0-9]*\/[0-9]*)$//'; }
# Waits up to 20 s for the shown part to be $1; prints what it was last.
wait_shown() {
  is() { got="$(shown)"; [ "$got" = "$1" ]; }
  poll 20 is "$1" || true
  printf '%s\n' "$got"
}
expect_shown() { # what expected
  got="$(wait_shown "$2")"
  if [ "$got" = "$2" ]; then ok "$1: $got"; else bad "$1: '$got', expected '$2'"; fi
}
# Waits up to 20 s for the shown part to differ from $1; prints it.
wait_change() {
  other() { got="$(shown)"; [ "$got" != "$1" ]; }
  poll 20 other "$1" || true
  printf '%s\n' "$got"
}
# No window of the viewer but the main one, and none titled as a message box.
no_message() { # when
  others="$(x xdotool search --onlyvisible --pid "$viewer_pid" 2>/dev/null | grep -v -x "$window" || true)"
  boxes="$(x xdotool search --onlyvisible --name '^Moravel$' 2>/dev/null || true)"
  if [ -z "$others$boxes" ]; then ok "no message box $1"; else
    bad "a window appeared $1: $others $boxes"
    for w in $others $boxes; do x xwininfo -id "$w" | sed -n 's/^xwininfo: //p'; done
  fi
}

start() { # picture -> sets $window, focused
  XDG_CONFIG_HOME="$work/config" DISPLAY=":$display" QT_QPA_PLATFORM=xcb \
    "$viewer" "$1" >"$work/viewer.log" 2>&1 &
  viewer_pid=$!
  window=""
  up() {
    kill -0 "$viewer_pid" 2>/dev/null || return 0
    window="$(x xdotool search --onlyvisible --pid "$viewer_pid" 2>/dev/null | head -n 1 || true)"
    [ -n "$window" ]
  }
  poll 30 up || true
  kill -0 "$viewer_pid" 2>/dev/null || {
    cat "$work/viewer.log"
    kill -0 "$xvfb_pid" 2>/dev/null && echo "Xvfb :$display runs" || { echo "Xvfb :$display has ended:"; cat "$work/xvfb.log"; }
    echo "FAIL viewer exited"; exit 1
  }
  [ -n "$window" ] || { echo "FAIL the main window never appeared"; exit 1; }
  set -- $(x xwininfo -id "$window" | awk '/Absolute upper-left X/ { l = $NF } /Absolute upper-left Y/ { t = $NF }
    END { print l, t }')
  x xdotool mousemove $(($1 + 300)) $(($2 + 300))
  x xdotool windowfocus --sync "$window" 2>/dev/null || true
}
stop() { kill "$viewer_pid" 2>/dev/null || true; wait "$viewer_pid" 2>/dev/null || true; viewer_pid=""; }
key() { x xdotool key "$1"; }

# In name order: the root's pictures, then the subfolder's; the hidden
# folder's never.
settings 0
make_tree "$work/one"
start "$work/one/01-red.jpg"
expect_shown "opened, the subfolder read" "01-red.jpg  (1/4)"
key Next
expect_shown "Page Down 1" "02-green.jpg  (2/4)"
key Next
expect_shown "Page Down 2, into the subfolder" "03-blue.jpg  (3/4)"
key Next
expect_shown "Page Down 3" "04-yellow.jpg  (4/4)"

# Back to the first; the picture after it goes, and the step passes over it.
key Home
expect_shown "Home" "01-red.jpg  (1/4)"
rm "$work/one/02-green.jpg"
key Next
expect_shown "Page Down past the deleted picture" "03-blue.jpg  (2/3)"
sleep 0.5
no_message "after the step past the deleted picture"

# A picture added to the subfolder joins the list at its place.
picture cyan "$work/one/sub/05-cyan.jpg"
expect_shown "a picture added" "03-blue.jpg  (2/4)"
key Next
expect_shown "Page Down to the one after" "04-yellow.jpg  (3/4)"
no_message "at the end"
stop

# Shuffled: the opened picture first, then the others once each.
settings 1
make_tree "$work/two"
start "$work/two/01-red.jpg"
expect_shown "shuffled, opened" "01-red.jpg  (1/4)"
seen="01-red.jpg"
last="01-red.jpg  (1/4)"
for step in 2 3 4; do
  key Next
  last="$(wait_change "$last")"
  case "$last" in
    *"  ($step/4)") ok "shuffled Page Down $((step - 1)): $last" ;;
    *) bad "shuffled Page Down $((step - 1)): '$last', expected place $step of 4" ;;
  esac
  seen="$seen
$(name_of "$last")"
done
distinct="$(printf '%s\n' "$seen" | sort -u | tr '\n' ' ')"
expected="01-red.jpg 02-green.jpg 03-blue.jpg 04-yellow.jpg "
if [ "$distinct" = "$expected" ]; then ok "four different pictures: $(printf '%s\n' "$seen" | tr '\n' ' ')";
else bad "the round showed '$(printf '%s\n' "$seen" | tr '\n' ' ')', expected each of $expected once"; fi
# Auto Loop: a new round, not beginning with the picture just shown.
key Next
next="$(wait_change "$last")"
case "$next" in
  *"  (1/4)")
    if [ "$(name_of "$next")" != "$(name_of "$last")" ]; then ok "a new round: $next";
    else bad "the new round began with the picture just shown: $next"; fi ;;
  *) bad "the step after the round: '$next', expected place 1 of 4" ;;
esac
no_message "in the shuffled show"
stop

# Two runs in the pictures' own folder, a cross fade each time.
settings 1 0 1
mkdir -p "$work/three"
for i in 0 1 2 3 4 5 6 7 8 9; do picture "rgb(${i}0,90,200)" "$work/three/1$i.jpg"; done
round() { # run -> the round's names in $work/round.RUN, one a line
  cd "$work/three"
  start 17.jpg
  cd "$work"
  last="$(wait_shown "17.jpg  (1/10)")"
  if [ "$last" = "17.jpg  (1/10)" ]; then ok "run $1 started in its folder, opened first: $last";
  else bad "run $1 started in its folder: '$last', expected 17.jpg  (1/10)"; fi
  name_of "$last" >"$work/round.$1"
  for step in 2 3 4 5 6 7 8 9 10; do
    key Next
    last="$(wait_change "$last")"
    case "$last" in *"  ($step/10)") ;; *) bad "run $1, the step to place $step: '$last'" ;; esac
    name_of "$last" >>"$work/round.$1"
  done
  stop
  if [ "$(sort -u "$work/round.$1" | wc -l)" -eq 10 ]; then ok "run $1, a round of ten: $(echo $(cat "$work/round.$1"))";
  else bad "run $1 showed '$(echo $(cat "$work/round.$1"))', expected each of the ten once"; fi
}
round 1
round 2
if cmp -s "$work/round.1" "$work/round.2"; then bad "the two runs shuffled alike: $(echo $(cat "$work/round.1"))";
else ok "the two runs' orders differ"; fi

[ "$fail" -eq 0 ] || cat "$work/viewer.log"
exit $fail
