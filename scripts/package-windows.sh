#!/usr/bin/env bash
# Packs the Windows program for players: TovLoader.exe with its icon,
# manifest and version block, in a zip, and an installer made with NSIS
# (makensis) when it is installed. The icon is rendered on this machine by
# the Linux build's tov_windows_icon.
# Usage: scripts/package-windows.sh [OUT_DIR]   (default: build-windows/package)
set -euo pipefail
cd "$(dirname "$0")/.."
out="$(realpath -m "${1:-build-windows/package}")"
version=$(sed -n 's/^project(tovloader VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)

# Only the icon renderer of the Linux build is needed here.
[[ -f build/build.ninja ]] || cmake -S . -B build -G Ninja >/dev/null
mkdir -p build-windows
ninja -C build tov_windows_icon >/dev/null
build/tools/windows_icon/tov_windows_icon build-windows/TovLoader.ico
scripts/build-windows.sh -DTOV_WINDOWS_ICON="$PWD/build-windows/TovLoader.ico"

rm -rf "$out" && mkdir -p "$out/TovLoader"
cp build-windows/src/TovLoader.exe "$out/TovLoader/"
x86_64-w64-mingw32-strip "$out/TovLoader/TovLoader.exe"
(cd "$out" && cmake -E tar cf "TovLoader-$version-windows-x64.zip" --format=zip TovLoader)
echo "$out/TovLoader-$version-windows-x64.zip"

if command -v makensis >/dev/null; then
  makensis -V2 -DVERSION="$version" -DSRC="$out/TovLoader" -DICON="$PWD/build-windows/TovLoader.ico" \
    -DOUT="$out/TovLoader-$version-setup.exe" scripts/windows/installer.nsi
  echo "$out/TovLoader-$version-setup.exe"
fi
