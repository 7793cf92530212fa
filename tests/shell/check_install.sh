#!/bin/sh
# check_install.sh CMAKE BUILD_DIR: installs the build into a scratch prefix
# and checks what the desktop gets: the icon in every hicolor size (a PNG of
# that size) and as SVG, the desktop entry (desktop-file-validate, when
# installed) and the AppStream description with the tree around it
# (appstreamcli validate-tree). Exits 77 (skipped) without appstreamcli.
set -eu
command -v appstreamcli >/dev/null 2>&1 || { echo "appstreamcli not found: skipped"; exit 77; }
cmake=$1
build=$2
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
"$cmake" --install "$build" --prefix "$prefix" >/dev/null

failed=0
fail() { echo "FAIL: $*"; failed=1; }

# Bytes 16 to 23 of a PNG: the IHDR chunk's width and height, big-endian.
be32() { od -An -tu1 -j"$2" -N4 "$1" | awk '{ print ((($1 * 256 + $2) * 256 + $3) * 256 + $4) }'; }
for size in 16 22 24 32 48 64 128 256; do
    png=$prefix/share/icons/hicolor/${size}x${size}/apps/tollvik.png
    if [ ! -f "$png" ]; then fail "no $png"; continue; fi
    signature=$(od -An -c -j1 -N3 "$png" | tr -d ' ')
    [ "$signature" = PNG ] || fail "$png is not a PNG"
    w=$(be32 "$png" 16)
    h=$(be32 "$png" 20)
    [ "$w" = "$size" ] && [ "$h" = "$size" ] || fail "$png is ${w}x${h}, not ${size}x${size}"
done
svg=$prefix/share/icons/hicolor/scalable/apps/tollvik.svg
grep -q '<svg ' "$svg" 2>/dev/null || fail "no scalable icon at $svg"

desktop=$prefix/share/applications/org.tollvik.Tollvik.desktop
[ -f "$desktop" ] || fail "no desktop entry at $desktop"
if command -v desktop-file-validate >/dev/null 2>&1; then
    desktop-file-validate "$desktop" || fail "desktop-file-validate"
fi

appstreamcli validate-tree --no-net "$prefix" || fail "appstreamcli validate-tree"
[ "$failed" -eq 0 ] && echo "installed desktop files are complete and valid"
exit "$failed"
