#!/usr/bin/env bash
# Runs one of the page's measuring scripts against a loader binary.
#   web/bench/run.sh shots|figures <path to tovloader> [args...]
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
what="$1"; bin="$(realpath "$2")"; shift 2
out="$here/.test-out/bench"
mkdir -p "$out"
"$here/node_modules/.bin/esbuild" "$here/bench/$what.ts" --bundle --platform=node --format=esm --packages=external \
  --log-level=warning --outfile="$out/$what.mjs"
TOVLOADER_BIN="$bin" TOV_REPO="$(cd "$here/.." && pwd)" node "$out/$what.mjs" "$@"
