#!/usr/bin/env bash
# Sets up the machine, builds the loader and runs it.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh build -DCMAKE_BUILD_TYPE=RelWithDebInfo
exec build/src/tovloader "$@"
