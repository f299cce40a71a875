#!/usr/bin/env bash
# Builds TovLoader.exe and the Windows test program with MinGW-w64: the
# pinned libraries first (once, cached; see scripts/windows/build-deps.sh),
# then `cmake --preset windows` into build-windows/.
# Usage: scripts/build-windows.sh [extra cmake options...]
set -euo pipefail
cd "$(dirname "$0")/.."
TOV_WINDOWS_DEPS="$(scripts/windows/build-deps.sh | tail -1)"
export TOV_WINDOWS_DEPS
cmake --preset windows "$@" >/dev/null
cmake --build --preset windows -- -j"${TOV_WINDOWS_JOBS:-$(nproc)}"
