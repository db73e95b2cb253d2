#!/bin/sh
# Installs the build into a scratch DESTDIR the way a package would (prefix
# /usr) and checks the installed tree: the programs and their helper, the
# desktop entry and AppStream file as the desktop's own validators see them,
# the icons, the man pages, and that the installed viewer starts the helper
# installed beside it rather than the build tree's.
#   check_install.sh BUILD_DIR PICTURE_OF_AN_ISOLATED_TYPE
set -eu
build="$1"
picture="$2"
id=org.tarnwick.Moravel
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
root="$work/root"
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

DESTDIR="$root" cmake --install "$build" --prefix /usr >"$work/install.log" 2>&1 ||
  { cat "$work/install.log" >&2; echo "FAIL: cmake --install" >&2; exit 1; }
usr="$root/usr"

for f in bin/moravel bin/moravel-decode bin/moravel-exif bin/moravel-frames; do
  [ -x "$usr/$f" ] || fail "$f is not installed as a program"
done
for f in share/applications/$id.desktop share/metainfo/$id.metainfo.xml \
         share/doc/moravel/copyright share/doc/moravel/changelog.gz share/lintian/overrides/moravel; do
  [ -f "$usr/$f" ] || fail "$f is not installed"
done

# The manual with everything it names, where the launcher looks for it.
manual="$usr/share/moravel/Moravel.html"
[ -f "$manual" ] || fail "share/moravel/Moravel.html is not installed"
if [ -f "$manual" ]; then
  for f in $(grep -o -E '(src|href)="[^"#:]+"' "$manual" | sed 's/^[a-z]*="//; s/"$//'); do
    [ -f "$usr/share/moravel/$f" ] || fail "the installed manual names $f, which is not installed"
  done
fi

# The programs run from the installed tree: nothing of the build tree in
# their search paths, every library found.
for f in moravel moravel-decode moravel-exif moravel-frames; do
  if readelf -d "$usr/bin/$f" | grep -E 'R(UN)?PATH' | grep -qF "$build"; then
    fail "installed $f still searches the build tree for libraries"
  fi
  if ldd "$usr/bin/$f" | grep -q 'not found'; then
    fail "installed $f misses libraries: $(ldd "$usr/bin/$f" | grep 'not found' | tr '\n' ' ')"
  fi
done
"$usr/bin/moravel-exif" --help | grep -q '^Usage: moravel-exif' || fail "installed moravel-exif --help"
"$usr/bin/moravel-frames" --help | grep -q '^usage: moravel-frames' || fail "installed moravel-frames --help"

desktop-file-validate "$usr/share/applications/$id.desktop" || fail "desktop-file-validate"
appstreamcli validate --no-net "$usr/share/metainfo/$id.metainfo.xml" >"$work/as.log" 2>&1 ||
  { cat "$work/as.log" >&2; fail "appstreamcli validate"; }
grep -q "<launchable type=\"desktop-id\">$id.desktop</launchable>" "$usr/share/metainfo/$id.metainfo.xml" ||
  fail "the metainfo file does not name the installed desktop entry"

# Every picture type the entry offers is one the system's MIME database knows,
# or file managers would never offer the program for it.
mimes="$(sed -n 's/^MimeType=//p' "$usr/share/applications/$id.desktop" | tr ';' ' ')"
[ -n "$mimes" ] || fail "the desktop entry lists no MIME types"
for m in $mimes; do
  grep -qx "$m" /usr/share/mime/types || grep -q "^$m " /usr/share/mime/aliases ||
    fail "MIME type $m is unknown to shared-mime-info"
done

# The icon the entry names, in each hicolor size, each PNG of its folder's size.
icon="$(sed -n 's/^Icon=//p' "$usr/share/applications/$id.desktop")"
count=0
for dir in "$usr"/share/icons/hicolor/*x*/apps; do
  png="$dir/$icon.png"
  [ -f "$png" ] || { fail "no $icon.png in $dir"; continue; }
  size="$(basename "$(dirname "$dir")")"
  got="$(od -An -tu1 -j16 -N8 "$png" | awk '{ printf "%dx%d", $3 * 256 + $4, $7 * 256 + $8 }')"
  [ "$got" = "$size" ] || fail "$png is $got, not $size"
  count=$((count + 1))
done
for size in 16x16 32x32 48x48 64x64; do
  [ -f "$usr/share/icons/hicolor/$size/apps/$icon.png" ] || fail "no $size icon"
done

# Every installed program has its man page, compressed as Debian wants it,
# naming that program, and formatting without a warning from groff or man.
pages=0
for f in "$usr"/bin/*; do
  p="$(basename "$f")"
  gz="$usr/share/man/man1/$p.1.gz"
  [ -f "$gz" ] || { fail "$p has no man page share/man/man1/$p.1.gz"; continue; }
  gzip -t "$gz" 2>/dev/null || { fail "$p.1.gz is not gzip data"; continue; }
  page="$work/$p.1"
  gzip -dc "$gz" >"$page"
  upper="$(echo "$p" | tr a-z A-Z)"
  head -n 1 "$page" | grep -q "^\.TH $upper 1 " || fail "$p.1 does not start with .TH $upper 1"
  grep -A1 '^\.SH NAME' "$page" | grep -q "^$p \\\\- " || fail "$p.1 has no NAME line for $p"
  LC_ALL=C.UTF-8 groff -man -Tutf8 -ww -z "$page" >"$work/groff.log" 2>&1
  [ ! -s "$work/groff.log" ] || { cat "$work/groff.log" >&2; fail "groff warns about $p.1"; }
  LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z "$gz" >/dev/null 2>"$work/man.log"
  [ ! -s "$work/man.log" ] || { cat "$work/man.log" >&2; fail "man warns about $p.1.gz"; }
  pages=$((pages + 1))
done

# The installed viewer, given a picture only the helper reads, starts the
# helper from its own folder.
QT_QPA_PLATFORM=offscreen XDG_CONFIG_HOME="$work/config" \
  strace -f -qq -e trace=execve -o "$work/exec.log" "$usr/bin/moravel" "$picture" \
  >"$work/viewer.log" 2>&1 &
viewer=$!
. "$(dirname "$0")/../support/poll.sh"
helper_started() { grep -q "execve(\"[^\"]*moravel-decode\"" "$work/exec.log" 2>/dev/null || ! kill -0 "$viewer" 2>/dev/null; }
started=""
if poll 60 helper_started; then
  started="$(grep -o "execve(\"[^\"]*moravel-decode\"" "$work/exec.log" | head -n 1 |
    sed 's/^execve("//; s/"$//')"
fi
# The viewer is strace's child: end it by the pid its own execve shows, and
# strace ends with it.
pid="$(grep -m1 "execve(\"$usr/bin/moravel\"" "$work/exec.log" 2>/dev/null | cut -d' ' -f1)"
if [ -n "$pid" ]; then kill "$pid" 2>/dev/null || true; else kill "$viewer" 2>/dev/null || true; fi
wait "$viewer" 2>/dev/null || true
[ "$started" = "$usr/bin/moravel-decode" ] ||
  fail "the installed viewer started ${started:-no helper}, not $usr/bin/moravel-decode"

[ "$failures" -eq 0 ] || { echo "$failures install check(s) failed" >&2; exit 1; }
echo "installed tree checked: programs, helper, manual, desktop entry, metainfo, $count icon sizes, $pages man pages"
