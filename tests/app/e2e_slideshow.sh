#!/bin/sh
# Starts the real viewer under Xvfb on a camera JPEG, with a settings file of
# its own: an opaque overlay in navy with bold yellow text, no transition.
# Ctrl+I must put the EXIF block on the screen over the picture, one band of
# text for every line the reader gives (moravel-exif counts them), and Ctrl+W
# must give the window a title, as the X server holds it, that ends in
# ") Slideshow"; F10 then stops the show with the short title.
# Usage: e2e_slideshow.sh MORAVEL_BINARY MORAVEL_EXIF_BINARY CAMERA_JPEG
set -eu
viewer="$1"
exif="$2"
camera="$3"
work="$(mktemp -d)"
viewer_pid=""
xvfb_pid=""
trap 'kill "$viewer_pid" 2>/dev/null || true; kill "$xvfb_pid" 2>/dev/null || true; rm -rf "$work"' EXIT

mkdir -p "$work/album" "$work/config/Tarnwick"
cp "$camera" "$work/album/camera.jpg"
convert -size 320x240 xc:'#808080' "$work/album/grey.jpg"
# Navy is 128 in the blue byte: 128 * 65536. Yellow is red and green: 65535.
cat >"$work/config/Tarnwick/Moravel.conf" <<'CONF'
[General]
ImageTime=10
TransitionType=0
TransitionSpeed=100
BGColor=8388608
AutoLoop=1
AutoRotate=1
EXIFBackground=1
Fontname=Liberation Sans
Fontsize=12
Fontcolor=65535
Fontbold=1
Fontitalic=0
CONF
lines="$("$exif" "$work/album/camera.jpg" | tail -n +2 | wc -l)"

. "$(dirname "$0")/../support/xvfb.sh"
. "$(dirname "$0")/../support/poll.sh"
start_xvfb "$work"

x() { DISPLAY=":$display" "$@"; }
XDG_CONFIG_HOME="$work/config" DISPLAY=":$display" QT_QPA_PLATFORM=xcb \
  "$viewer" "$work/album/camera.jpg" >"$work/viewer.log" 2>&1 &
viewer_pid=$!

title_of() { x xprop -id "$1" _NET_WM_NAME | sed -n 's/^_NET_WM_NAME([A-Z0-9_]*) = "\(.*\)"$/\1/p'; }
window=""
loaded() {
  kill -0 "$viewer_pid" 2>/dev/null || return 0
  window="$(x xdotool search --onlyvisible --pid "$viewer_pid" 2>/dev/null | head -n 1 || true)"
  [ -n "$window" ] && case "$(title_of "$window")" in *"camera.jpg  (1/2)") ;; *) false ;; esac
}
poll 30 loaded || true
kill -0 "$viewer_pid" 2>/dev/null || { cat "$work/viewer.log"; echo "FAIL viewer exited"; exit 1; }
[ -n "$window" ] || { echo "FAIL the main window never appeared"; exit 1; }
fail=0
case "$(title_of "$window")" in
  *"camera.jpg  (1/2)") echo "ok   title before the show: $(title_of "$window")" ;;
  *) echo "FAIL title before the show: '$(title_of "$window")'"; fail=1 ;;
esac

# The view fills the window; the overlay stands at 6,6 in it.
set -- $(x xwininfo -id "$window" | awk '/Absolute upper-left X/ { l = $NF } /Absolute upper-left Y/ { t = $NF }
  /Width:/ { w = $NF } /Height:/ { h = $NF } END { print l, t, w, h }')
left=$1; top=$2
x xdotool mousemove $((left + 500)) $((top + 500))
x xdotool windowfocus --sync "$window" 2>/dev/null || true

# Pixel classes in a 420 x 300 box from the overlay's corner: N navy, Y
# yellow, b a blend of the two, o anything else; one row of letters a line.
rows() { # screenshot -> one line per row
  convert "$1" -crop "420x300+$((left + 6))+$((top + 6))" +repage -depth 8 txt:- |
    awk -F'[(),: ]+' 'NR > 1 { y = $2; r = $3; g = $4; b = $5;
      c = (b > 100 && r < 40 && g < 40) ? "N" : ((r > 200 && g > 200 && b < 90) ? "Y" : "o");
      # The smoothed edges of the letters: yellow blended into navy.
      d = b - 128 * (255 - r) / 255;
      if (c == "o" && r - g < 30 && g - r < 30 && d < 30 && d > -30) c = "b";
      row[y] = row[y] c; if (y > last) last = y }
      END { for (i = 0; i <= last; i++) print row[i] }'
}
# The title comes with the load, the picture with the next paint: the box
# is mostly picture ("o") in the rows below the navy margin once it is shown.
painted() {
  x import -window root "$work/hidden.png" 2>/dev/null || return 1
  rows "$work/hidden.png" | awk '!/^N+$/ { for (i = 1; i <= length($0); i++) if (substr($0, i, 1) == "o") o++; else k++ }
    END { exit !(o > k) }'
}
poll 20 painted || true
rows "$work/hidden.png" >"$work/hidden.rows"
# The label's extent: the rows and columns that changed, from its corner.
extent() {
  paste -d' ' "$work/hidden.rows" "$work/shown.rows" | awk '
    { n = 0; for (i = 1; i <= length($1); i++) if (substr($1, i, 1) != substr($2, i, 1)) { n++; if (i > w) w = i }
      if (n > 0) h = NR }
    END { print w + 0, h + 0 }'
}
# The overlay up and standing still: a box of some size, the same in two
# screenshots in a row.
x xdotool key ctrl+i
: >"$work/shown.rows"
overlay() {
  x import -window root "$work/shown.png" 2>/dev/null || return 1
  rows "$work/shown.png" >"$work/shown.rows.new"
  cmp -s "$work/shown.rows.new" "$work/shown.rows" && up=1 || up=0
  mv "$work/shown.rows.new" "$work/shown.rows"
  set -- $(extent)
  [ "$up" -eq 1 ] && [ "$1" -ge 100 ] && [ "$2" -ge 100 ]
}
poll 20 overlay || true
set -- $(extent)
width=$1; height=$2
echo "     overlay box: $width x $height at $((left + 6)),$((top + 6))"
if [ "$width" -lt 100 ] || [ "$height" -lt 100 ]; then
  echo "FAIL no overlay appeared after Ctrl+I"; fail=1
else
  # Inside the box every pixel is navy fill or yellow text; before Ctrl+I
  # the picture was there (the window's top margin is navy as well, so only
  # rows below it count).
  over() { # rows file -> "fill-or-text others" below the top margin
    head -n "$height" "$1" | awk -v w="$width" '{ s = substr($0, 1, w);
      if (s ~ /^N+$/) next;  # a row of the navy margin above the picture
      for (i = 1; i <= w; i++) { c = substr(s, i, 1); if (c == "o") o++; else k++ } }
      END { print k + 0, o + 0 }'
  }
  set -- $(over "$work/shown.rows")
  if [ "$2" -le $(( ($1 + $2) / 100 )) ]; then echo "ok   overlay opaque: $1 fill and text pixels, $2 others";
  else echo "FAIL overlay box: $1 fill and text pixels, $2 others"; fail=1; fi
  set -- $(over "$work/hidden.rows")
  if [ "$2" -gt $(( ($1 + $2) / 2 )) ]; then echo "ok   the picture was under it: $2 of $(( $1 + $2 )) pixels";
  else echo "FAIL no picture under the overlay: $2 of $(( $1 + $2 )) pixels"; fail=1; fi
  bands="$(head -n "$height" "$work/shown.rows" | awk -v w="$width" '
    { t = index(substr($0, 1, w), "Y") > 0; if (t && !was) n++; was = t } END { print n + 0 }')"
  if [ "$bands" -eq "$lines" ]; then echo "ok   $bands lines of text, as the reader gives";
  else echo "FAIL $bands bands of text, the reader gives $lines lines"; fail=1; fi
fi

x xdotool key ctrl+w
got=""
showing() { got="$(title_of "$window")"; case "$got" in *") Slideshow") ;; *) false ;; esac; }
poll 20 showing || true
case "$got" in
  *"camera.jpg  (1/2) Slideshow") echo "ok   title after Ctrl+W: $got" ;;
  *) echo "FAIL title after Ctrl+W: '$got'"; fail=1 ;;
esac
# F10 then stops the timer and writes the short title, without the prefix.
x xdotool key F10
stopped() { got="$(title_of "$window")"; [ "$got" = "camera.jpg  (1/2)" ]; }
poll 20 stopped || true
if [ "$got" = "camera.jpg  (1/2)" ]; then echo "ok   title after F10: $got";
else echo "FAIL title after F10: '$got'"; fail=1; fi
if [ -n "${MORAVEL_SCREENSHOT:-}" ]; then cp "$work/shown.png" "$MORAVEL_SCREENSHOT"; fi
[ "$fail" -eq 0 ] || cat "$work/viewer.log"
exit $fail
