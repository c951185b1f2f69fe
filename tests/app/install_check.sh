#!/usr/bin/env bash
# Installs the build into a fresh prefix and checks that the desktop finds everything there.
set -euo pipefail
build=$1
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null

expect() { [[ -e $prefix/$1 ]] || { echo "missing after install: $1" >&2; exit 1; }; }
expect bin/quillon
expect share/applications/org.quillon.Quillon.desktop
expect share/metainfo/org.quillon.Quillon.metainfo.xml
expect share/icons/hicolor/scalable/apps/org.quillon.Quillon.svg
for size in 16 32 48 64 128 256 512; do
    expect "share/icons/hicolor/${size}x${size}/apps/org.quillon.Quillon.png"
done
[[ -x $prefix/bin/quillon ]] || { echo "bin/quillon is not executable" >&2; exit 1; }
grep -qx 'StartupWMClass=Quillon' "$prefix/share/applications/org.quillon.Quillon.desktop"
desktop-file-validate "$prefix/share/applications/org.quillon.Quillon.desktop"
echo "installed and valid"
