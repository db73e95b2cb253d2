#!/bin/sh
# Renders the manual in headless Chromium and checks, in the page as the
# browser built it, that every picture it names loaded (naturalWidth > 0)
# and every link inside it resolves: each #anchor has its target in the
# page, each relative link names a file that exists.
#   check_manual.sh PATH/TO/Moravel.html
set -eu
manual="$1"
work="$(mktemp -d)"
trap '[ -n "${KEEP:-}" ] || rm -rf "$work"' EXIT
# A copy with a probe added, beside copies of everything in the manual's
# folder.
cp -r "$(dirname "$manual")/." "$work/site"
page="$work/site/probe.html"
probe='<script>
window.addEventListener("load", () => {
  const out = [];
  for (const img of document.images)
    out.push((img.complete && img.naturalWidth > 0 ? "IMG ok " : "IMG FAIL ") + img.getAttribute("src"));
  for (const a of document.querySelectorAll("a[href]")) {
    const href = a.getAttribute("href");
    if (href.startsWith("#"))
      out.push((document.getElementById(href.slice(1)) ? "ANCHOR ok " : "ANCHOR FAIL ") + href);
    else if (/^[a-z]+:/i.test(href) && !href.startsWith("file:"))
      out.push("EXTERNAL " + href);
    else
      out.push("FILE " + decodeURIComponent(new URL(href, location.href).pathname));
  }
  for (const l of document.querySelectorAll("link[href]"))
    out.push("FILE " + decodeURIComponent(new URL(l.getAttribute("href"), location.href).pathname));
  out.push("PROBE DONE");
  const pre = document.createElement("pre");
  pre.id = "probe";
  pre.textContent = "\n" + out.join("\n") + "\n";
  document.body.appendChild(pre);
});
</script>'
PROBE="$probe" awk '/<\/body>/ { print ENVIRON["PROBE"] } { print }' "$manual" >"$page"

chromium --headless --no-sandbox --disable-gpu --disable-dev-shm-usage \
  --user-data-dir="$work/profile" --virtual-time-budget=10000 \
  --dump-dom "file://$page" >"$work/dom.html" 2>"$work/chromium.log" ||
  { cat "$work/chromium.log" >&2; echo "FAIL: chromium did not render the manual" >&2; exit 1; }
sed -n '/<pre id="probe">/,/<\/pre>/p' "$work/dom.html" | grep -E '^(IMG|ANCHOR|FILE|EXTERNAL|PROBE) ' >"$work/results" || true
grep -q '^PROBE DONE$' "$work/results" ||
  { cat "$work/chromium.log" >&2; echo "FAIL: the page never finished loading in chromium" >&2; exit 1; }

failures=0
images=0
anchors=0
files=0
while read -r kind state rest; do
  case "$kind $state" in
    "IMG ok") images=$((images + 1)) ;;
    "IMG FAIL") echo "FAIL: picture $rest did not load" >&2; failures=$((failures + 1)) ;;
    "ANCHOR ok") anchors=$((anchors + 1)) ;;
    "ANCHOR FAIL") echo "FAIL: link $rest has no target in the page" >&2; failures=$((failures + 1)) ;;
    FILE*)
      # The link as the browser resolved it, inside the copy.
      if [ -e "$state${rest:+ $rest}" ]; then files=$((files + 1)); else
        echo "FAIL: link to ${state#"$work/site/"} names no file" >&2; failures=$((failures + 1)); fi ;;
    EXTERNAL*) ;;
  esac
done <"$work/results"
[ "$images" -gt 0 ] || { echo "FAIL: the manual shows no pictures" >&2; failures=$((failures + 1)); }
[ "$anchors" -gt 0 ] || { echo "FAIL: the manual has no contents links" >&2; failures=$((failures + 1)); }
grep -q 'id="contents"' "$manual" || { echo "FAIL: the manual has no #contents, where Help opens it" >&2; failures=$((failures + 1)); }
[ "$failures" -eq 0 ] || exit 1
echo "manual checked in chromium: $images pictures loaded, $anchors anchors and $files files resolved"
