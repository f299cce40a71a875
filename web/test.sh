#!/usr/bin/env bash
# Checks the page: types, the unit tests of its pure rules, then the browser
# tests in Debian's chromium against a real loader binary. With --webkit the
# same browser tests run once more in WebKitGTK (the engine of the loader's
# window) through WebKitWebDriver, on a display of their own (Xvfb).
# Usage: web/test.sh [--webkit] [path to tovloader]   (default: build/src/tovloader)
#        web/test.sh --webkit-only [path] [test file...]: the WebKit run alone
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
engines=(chromium)
case "${1:-}" in
  --webkit) engines=(chromium webkit); shift ;;
  --webkit-only) engines=(webkit); shift ;;
esac
bin="$(realpath "${1:-$here/../build/src/tovloader}")"
[ $# -gt 0 ] && shift
cd "$here"
[ -d node_modules/esbuild ] || npm ci --no-audit --no-fund --ignore-scripts

node_modules/.bin/tsc --noEmit -p .

out="$here/.test-out${TOV_RUN:+-$TOV_RUN}" # TOV_RUN names a run, for runs side by side
rm -rf "$out"
bundle() { # bundle <outdir> <files...>: one runnable module per test file
  local dir="$1"; shift
  node_modules/.bin/esbuild "$@" --bundle --platform=node --format=esm --packages=external \
    --jsx=automatic --jsx-import-source=preact --log-level=warning \
    --outdir="$dir" --out-extension:.js=.mjs
}

shopt -s nullglob
unit=(test/*.test.ts)
if [ ${#unit[@]} -gt 0 ] && [ "${engines[*]}" != webkit ]; then
  bundle "$out/unit" "${unit[@]}"
  node --test "$out"/unit/*.test.mjs
fi

e2e=(e2e/*.test.ts)
[ $# -gt 0 ] && e2e=("$@")
if [ ${#e2e[@]} -gt 0 ]; then
  [ -x "$bin" ] || { echo "no loader binary at $bin" >&2; exit 1; }
  bundle "$out/e2e" "${e2e[@]}"
  for engine in "${engines[@]}"; do
    display=()
    if [ "$engine" = webkit ]; then
      # A display of the run's own: Xvfb picks a free number and writes it.
      Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$out/display" >/dev/null 2>&1 &
      xvfb=$!
      trap 'kill $xvfb 2>/dev/null || true' EXIT
      for _ in $(seq 200); do [ -s "$out/display" ] && break; sleep 0.1; done
      num="$(cat "$out/display")"
      [ -n "$num" ] || { echo "Xvfb did not start" >&2; exit 1; }
      display=(DISPLAY=":$num" WAYLAND_DISPLAY=)
      echo "# browser tests in WebKitGTK"
    fi
    # One loader and one browser per test file; the machine is small, so the
    # files run one after another.
    env "${display[@]}" TOV_ENGINE="$engine" TOVLOADER_BIN="$bin" TOV_REPO="$(cd .. && pwd)" \
      node --test --test-concurrency=1 "$out"/e2e/*.test.mjs
  done
fi
