#!/usr/bin/env bash
# Sets up the machine, builds and runs every test: the unit and end-to-end
# tests, then the unit tests once more under AddressSanitizer and
# UndefinedBehaviorSanitizer, then the browser tests when the page exists.
# With --tsan, the unit tests also run under ThreadSanitizer at the end (a
# build of its own: too long for every CI run). With --windows, the Windows
# build follows, tested under Wine (scripts/test-windows.sh: on a fresh
# machine its libraries alone take about as long as the rest of this script).
# With --webkit, the browser tests also run in WebKitGTK, the engine of the
# loader's window (web/test.sh --webkit).
set -euo pipefail
cd "$(dirname "$0")/.."
tsan=false
windows=false
webkit=()
for arg in "$@"; do
  case "$arg" in
    --tsan) tsan=true ;;
    --windows) windows=true ;;
    --webkit) webkit=(--webkit) ;;
    *) echo "usage: scripts/test.sh [--tsan] [--windows] [--webkit]" >&2; exit 2 ;;
  esac
done
scripts/setup.sh

scripts/build.sh build -DCMAKE_BUILD_TYPE=RelWithDebInfo
(cd build && ctest --output-on-failure -j2 --timeout 300)

scripts/build.sh build-asan -DCMAKE_BUILD_TYPE=Debug -DTOV_SANITIZE=ON -DTOV_DESKTOP=OFF
(cd build-asan && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --output-on-failure -j2 --timeout 600)

if [ -x web/test.sh ]; then
  web/test.sh "${webkit[@]}" build/src/tovloader
fi

if $tsan; then
  scripts/build.sh build-tsan -DCMAKE_BUILD_TYPE=Debug -DTOV_TSAN=ON -DTOV_DESKTOP=OFF
  (cd build-tsan && ctest --output-on-failure -j2 --timeout 900)
fi

if $windows; then
  scripts/test-windows.sh
fi
