#!/bin/bash
# Commands posted on the topic change nothing the user sees: the real program
# on a real X server (Xvfb) shows the same pixels and the same window title
# after a burst of execute requests that name pictures and viewer actions.
#   xvfb-run -a -s "-screen 0 1280x1024x24" dbus-run-session -- \
#       tests/shell/dde_picture.sh <moravel> <source dir>
set -u
PROGRAM=$1
SRC=$2
BUS=org.tarnwick.$(basename "$PROGRAM" | cut -d. -f1)
ALBUM=$SRC/assets/sample-album
WORK=$(mktemp -d)
failures=0
pid=

fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
cleanup() { [ -n "$pid" ] && kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null; rm -rf "$WORK"; }
trap cleanup EXIT

dde() { gdbus call --session --dest "$BUS" --object-path / --method "org.tarnwick.Dde.$1" "${@:2}" 2>&1; }
shot() { import -silent -window root "$1"; }
titles() { xwininfo -root -tree | grep -o '"[^"]*"' | sort; }
differing() { compare -metric AE "$1" "$2" null: 2>&1; }

. "$SRC/tests/support/poll.sh"
QT_QPA_PLATFORM=xcb "$PROGRAM" "$ALBUM/01-dawn.jpg" 2>"$WORK/stderr" &
pid=$!

owned=
named() {
    owned=$(gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
        --method org.freedesktop.DBus.NameHasOwner "$BUS" 2>/dev/null)
    [ "$owned" = "(true,)" ] || ! kill -0 "$pid" 2>/dev/null
}
poll 30 named
[ "$owned" = "(true,)" ] || { fail "$BUS never appeared"; cat "$WORK/stderr"; exit 1; }

# Wait until the picture is on the display and stands still: two shots a
# second apart agree, and they are not blank (the bus name comes before the
# first paint).
mean_of() { convert "$1" -format "%[fx:mean]" info:; }
lit() { awk -v m="$(mean_of "$1")" 'BEGIN { exit !(m > 0.05) }'; }
shot "$WORK/a.png"
still() {
    sleep 1
    shot "$WORK/before.png"
    [ "$(differing "$WORK/a.png" "$WORK/before.png")" = "0" ] && lit "$WORK/before.png" && return 0
    mv "$WORK/before.png" "$WORK/a.png"
    return 1
}
poll 30 still || [ -e "$WORK/before.png" ] || mv "$WORK/a.png" "$WORK/before.png"
titles >"$WORK/titles-before"
mean=$(mean_of "$WORK/before.png")
awk -v m="$mean" 'BEGIN { exit !(m > 0.05) }' && echo "ok: the picture is on screen (mean $mean)" \
    || fail "the screen is blank (mean $mean): nothing to compare"
grep -q "01-dawn" "$WORK/titles-before" && echo "ok: title names the picture" \
    || fail "no window title names 01-dawn: $(cat "$WORK/titles-before")"

for data in "b'[Open(\"$ALBUM/02-meadow.jpg\")][Next][FullScreen]'" \
            "b'[ShowPicture(\"$ALBUM/03-night.jpg\")]\r\n[SlideShow][Exit]'" \
            "b'[Rotate(90)][Zoom(200)]'"; do
    got=$(dde Execute Macros "$data")
    [ "$got" = "(uint32 32768,)" ] || fail "execute $data: $got"
done
count=$(dde PendingCommands | grep -o "'" | wc -l)
[ "$count" -eq 16 ] && echo "ok: 8 commands pending" || fail "pending: $(dde PendingCommands)"

# Longer than the slowest transition (1000 ms).
sleep 2
shot "$WORK/after.png"
titles >"$WORK/titles-after"
d=$(differing "$WORK/before.png" "$WORK/after.png")
[ "$d" = "0" ] && echo "ok: the picture did not change" || fail "$d pixels changed"
cmp -s "$WORK/titles-before" "$WORK/titles-after" && echo "ok: window titles did not change" \
    || fail "titles changed: $(diff "$WORK/titles-before" "$WORK/titles-after")"
kill -0 "$pid" 2>/dev/null && echo "ok: still running" || fail "the program ended"

echo "failures: $failures"
[ "$failures" -eq 0 ]
