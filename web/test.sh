#!/usr/bin/env bash
# Checks the page: types, the unit tests of its pure rules, then the browser
# tests in Debian's chromium against a real loader binary.
# Usage: web/test.sh [path to tovloader]   (default: build/src/tovloader)
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
bin="$(realpath "${1:-$here/../build/src/tovloader}")"
cd "$here"
[ -d node_modules/esbuild ] || npm ci --no-audit --no-fund --ignore-scripts

node_modules/.bin/tsc --noEmit -p .

out="$here/.test-out"
rm -rf "$out"
bundle() { # bundle <outdir> <files...>: one runnable module per test file
  local dir="$1"; shift
  node_modules/.bin/esbuild "$@" --bundle --platform=node --format=esm --packages=external \
    --jsx=automatic --jsx-import-source=preact --log-level=warning \
    --outdir="$dir" --out-extension:.js=.mjs
}

shopt -s nullglob
unit=(test/*.test.ts)
if [ ${#unit[@]} -gt 0 ]; then
  bundle "$out/unit" "${unit[@]}"
  node --test "$out"/unit/*.test.mjs
fi

e2e=(e2e/*.test.ts)
if [ ${#e2e[@]} -gt 0 ]; then
  [ -x "$bin" ] || { echo "no loader binary at $bin" >&2; exit 1; }
  bundle "$out/e2e" "${e2e[@]}"
  # One loader and one browser per test file; the machine is small, so the
  # files run one after another.
  TOVLOADER_BIN="$bin" TOV_REPO="$(cd .. && pwd)" \
    node --test --test-concurrency=1 "$out"/e2e/*.test.mjs
fi
