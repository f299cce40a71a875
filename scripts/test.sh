#!/usr/bin/env bash
# Sets up the machine, builds and runs every test: the unit and end-to-end
# tests, then the unit tests once more under AddressSanitizer and
# UndefinedBehaviorSanitizer, then the browser tests when the page exists.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh

scripts/build.sh build -DCMAKE_BUILD_TYPE=RelWithDebInfo
(cd build && ctest --output-on-failure -j2 --timeout 300)

scripts/build.sh build-asan -DCMAKE_BUILD_TYPE=Debug -DTOV_SANITIZE=ON -DTOV_DESKTOP=OFF
(cd build-asan && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --output-on-failure -j2 --timeout 600)

if [ -x web/test.sh ]; then
  web/test.sh build/src/tovloader
fi
