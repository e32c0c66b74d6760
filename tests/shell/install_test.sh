#!/usr/bin/env bash
# `cmake --install` of the build: the program folder <prefix>/lib/quillon holds quillon,
# quillon-tool, Lumetra.mpl and libcorvane.so; <prefix>/bin/quillon and
# <prefix>/bin/quillon-tool link to the programs; they find the state report library beside
# them; a desktop entry with its icon opens the four file types.
set -euo pipefail
build=$1
fail() { echo "FAIL: $*" >&2; exit 1; }

dest=$(mktemp -d)
trap 'rm -rf "$dest"' EXIT
prefix=/opt/quillon-test
DESTDIR=$dest cmake --install "$build" --prefix "$prefix" >/dev/null
root=$dest$prefix

for f in quillon quillon-tool Lumetra.mpl libcorvane.so; do
  [ -f "$root/lib/quillon/$f" ] || fail "lib/quillon/$f missing"
done
for p in quillon quillon-tool; do
  [ -x "$root/lib/quillon/$p" ] || fail "$p not executable"
  [ -L "$root/bin/$p" ] || fail "bin/$p is not a symbolic link"
  [ "$(readlink "$root/bin/$p")" = "../lib/quillon/$p" ] || fail "bin/$p points to $(readlink "$root/bin/$p")"
  [ "$(readlink -f "$root/bin/$p")" = "$(readlink -f "$root/lib/quillon/$p")" ] || fail "bin/$p does not reach the program"
done
# The tool runs from <prefix>/bin as a user would start it.
"$root/bin/quillon-tool" --help | grep -q "verify" || fail "bin/quillon-tool --help does not list its commands"

# The installed programs and plug-in find libcorvane.so in their own folder.
for f in quillon quillon-tool Lumetra.mpl; do
  readelf -d "$root/lib/quillon/$f" | grep -q 'R.*PATH.*\[\$ORIGIN\]' || fail "$f has no \$ORIGIN run path"
  corvane=$(ldd "$root/lib/quillon/$f" | awk '/libcorvane.so/ {print $3}')
  [ "$corvane" = "$root/lib/quillon/libcorvane.so" ] || fail "$f finds libcorvane.so at '$corvane'"
done

# Desktop entry: runs the program with the file, for the types of the four extensions.
desktop=$root/share/applications/quillon.desktop
[ -f "$desktop" ] || fail "no desktop entry"
grep -qx 'Exec=quillon %f' "$desktop" || fail "Exec line"
# The entry's icon by theme name, installed as a scalable icon of the hicolor theme.
icon=$(sed -n 's/^Icon=//p' "$desktop")
[ -n "$icon" ] || fail "the desktop entry names no icon"
[ -f "$root/share/icons/hicolor/scalable/apps/$icon.svg" ] || fail "no icon $icon.svg installed"
xmllint --noout "$root/share/icons/hicolor/scalable/apps/$icon.svg" || fail "the icon is no well-formed SVG"
mimes=$(sed -n 's/^MimeType=//p' "$desktop")
mimexml=$root/share/mime/packages/quillon-recordings.xml
xmllint --noout "$mimexml" || fail "MIME package is not well-formed"
# Each extension maps to a type the entry lists: our package for .mfd and .h264, the
# shared MIME database's usual names for .flv and .aac.
for pair in "mfd application/x-kov-recording-description" "h264 video/x-h264" "flv video/x-flv" "aac audio/aac"; do
  set -- $pair
  case ";$mimes" in *";$2;"*) ;; *) fail "desktop entry lacks $2 (.$1)";; esac
done
grep -q 'glob pattern="\*.mfd"' "$mimexml" || fail "no .mfd glob"
grep -q 'glob pattern="\*.h264"' "$mimexml" || fail "no .h264 glob"
if command -v desktop-file-validate >/dev/null; then desktop-file-validate "$desktop"; fi
echo "install layout ok"
