#!/usr/bin/env bash
# Sets up the machine, builds and runs every test: the unit and end-to-end
# tests, then the unit tests once more under AddressSanitizer and
# UndefinedBehaviorSanitizer, then the browser tests when the page exists,
# then the Windows program: built with MinGW-w64 and its installer checked
# under Wine (scripts/test-windows.sh).
# With --tsan, the unit tests also run under ThreadSanitizer at the end (a
# build of its own: too long for every CI run). With --windows, the Windows
# tests also run under Wine (kept out of every run for now; see
# test-windows.sh).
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
# Each stage's time, for the table of where a CI run's minutes go.
t_start=$SECONDS
t_stage=$SECONDS
stage_done() {
  echo "[test.sh $(date +%T)] $1: $((SECONDS - t_stage)) s (all: $((SECONDS - t_start)) s)"
  t_stage=$SECONDS
}

scripts/setup.sh
stage_done "set-up"

scripts/build.sh build -DCMAKE_BUILD_TYPE=RelWithDebInfo
stage_done "Linux build"
(cd build && ctest --output-on-failure -j2 --timeout 300)
stage_done "Linux tests"

scripts/build.sh build-asan -DCMAKE_BUILD_TYPE=Debug -DTOV_SANITIZE=ON -DTOV_DESKTOP=OFF
stage_done "sanitizer build"
(cd build-asan && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --output-on-failure -j2 --timeout 600)
stage_done "sanitizer tests"

if [ -x web/test.sh ]; then
  web/test.sh "${webkit[@]}" build/src/tovloader
  stage_done "page and browser tests"
fi

if $tsan; then
  scripts/build.sh build-tsan -DCMAKE_BUILD_TYPE=Debug -DTOV_TSAN=ON -DTOV_DESKTOP=OFF
  (cd build-tsan && ctest --output-on-failure -j2 --timeout 900)
  stage_done "ThreadSanitizer build and tests"
fi

if $windows; then
  scripts/test-windows.sh --all
else
  scripts/test-windows.sh
fi
stage_done "Windows build, tests and installer"
