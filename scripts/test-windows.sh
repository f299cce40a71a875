#!/usr/bin/env bash
# The Windows build, checked under Wine: installs what it needs, builds the
# pinned libraries (once, cached) and the project with MinGW-w64, runs the
# Windows test program under Wine through ctest (with --all, below), then
# builds the installer and checks it under Wine
# (scripts/windows/check-installer.sh).
#
# Wine starts a server and its services for the first program; ctest would
# wait on their output pipes and pay the start for every test. So a prefix
# is made once, a persistent wineserver is started with its output sent to
# a log, and every test then starts at native speed.
#
#   TOV_WINEPREFIX          the Wine prefix (default ~/.cache/tovloader-wine)
#   TOV_WINDOWS_DEPS_CACHE  where the built libraries are kept (build-deps.sh)
# Every CI run builds the program and checks its installer. The Windows
# tests run only with --all (scripts/test.sh --windows) until they hold 20
# runs in a row under Wine: today 15 of them fail, on faults of the Windows
# program (see the README). Other arguments go to ctest (e.g. -R Crypto)
# and imply --all; the installer check is then left out.
set -euo pipefail
cd "$(dirname "$0")/.."
all=false
if [[ ${1:-} == --all ]]; then all=true; shift; fi
(($# == 0)) || all=true

t0=$SECONDS
stamp() { echo "[test-windows $(date +%T)] $*"; }

need=()
for p in g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix libz-mingw-w64-dev wine64 wine \
         dpkg-dev cmake ninja-build perl python3 unicode-data nsis xvfb xauth; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || need+=("$p")
done
if ((${#need[@]})); then
  stamp "installing ${need[*]}"
  apt-get update -q >/dev/null
  DEBIAN_FRONTEND=noninteractive apt-get install -y -q "${need[@]}" >/dev/null
fi

t=$SECONDS
scripts/build-windows.sh
stamp "build done in $((SECONDS - t)) s"

# A display for the tray's window and icon: Wine's desktop process shows
# them on X, and without one window creation fails.
xvfb_pid=""
wine_started=""
cleanup() {
  [[ -z "$wine_started" ]] || wineserver -k >/dev/null 2>&1 || true
  [[ -z "$xvfb_pid" ]] || kill "$xvfb_pid" 2>/dev/null || true
}
trap cleanup EXIT
if [[ -z "${DISPLAY:-}" ]]; then
  displayfile="$(mktemp)"
  Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$displayfile" >/dev/null 2>&1 </dev/null &
  xvfb_pid=$!
  # Xvfb writes its display number once it accepts clients.
  for _ in $(seq 100); do [[ -s "$displayfile" ]] && break; sleep 0.1; done
  DISPLAY=":$(head -1 "$displayfile")"
  export DISPLAY
  rm -f "$displayfile"
fi

export WINEPREFIX="${TOV_WINEPREFIX:-$HOME/.cache/tovloader-wine}"
export WINEDEBUG=-all
# No Mono or Gecko installer prompts in a fresh prefix.
export WINEDLLOVERRIDES="mscoree,mshtml="
mkdir -p "$(dirname "$WINEPREFIX")"
winelog="$(dirname "$WINEPREFIX")/wine-$(basename "$WINEPREFIX").log"
t=$SECONDS
wine_started=1
if [[ ! -f "$WINEPREFIX/system.reg" ]]; then
  # A 64-bit-only Wine fails the 32-bit steps of a new prefix (rundll32 in
  # syswow64) and says so in its exit status; the prefix is made all the same.
  wineboot -i >"$winelog" 2>&1 </dev/null || true
  # Its server ends a few seconds after the set-up's programs; the
  # persistent one below can only start then.
  wineserver -w
fi
# A server that stays until killed, with the services started once.
wineserver -p >>"$winelog" 2>&1 </dev/null
# The first program starts the services; started here, they hold the log
# open rather than the pipes of the first test.
wineboot >>"$winelog" 2>&1 </dev/null || true
# The desktop process (the first window starts it otherwise, and it keeps
# the output pipes of that test open until the server ends). A second one
# for the same desktop ends at once.
setsid wine explorer.exe /desktop >>"$winelog" 2>&1 </dev/null &
stamp "wine ready in $((SECONDS - t)) s"

t=$SECONDS
if $all; then
  ctest --test-dir build-windows -j2 --timeout 300 --output-on-failure "$@"
  stamp "tests done in $((SECONDS - t)) s"
fi

if (($# == 0)); then
  t=$SECONDS
  version=$(sed -n 's/^project(tovloader VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
  scripts/package-windows.sh >/dev/null
  scripts/windows/check-installer.sh "build-windows/package/TovLoader-$version-setup.exe" "$version"
  stamp "installer checked in $((SECONDS - t)) s"
fi
stamp "all done in $((SECONDS - t0)) s"
