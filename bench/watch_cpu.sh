#!/bin/bash
# CPU used by a loader whose start watch runs every 5 s against a game
# folder with two mods in it: over 60 s with the game closed (target under
# 0.1 s) and over 60 s with the game running (a copy of sleep named
# deadlock.exe; target under 0.3 s). No window, no display.
#   bench/watch_cpu.sh [build-dir] [seconds]
set -euo pipefail
build=${1:-build}
secs=${2:-60}
bin=$(realpath "$build/src/tovloader")
fixtures=$(realpath "$(dirname "$0")/../../shared/fixtures")
tmp=$(mktemp -d)
pid=""
game=""
cleanup() {
  [ -n "$game" ] && kill "$game" 2>/dev/null || true
  [ -n "$pid" ] && kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null || true
  rm -rf "$tmp"
}
trap cleanup EXIT
steamapps="$tmp/home/.steam/steam/steamapps"
gamedir="$steamapps/common/Deadlock"
mkdir -p "$gamedir/game/citadel/addons" "$gamedir/game/bin/win64" "$tmp/bin"
cp "$fixtures/gameinfo/gameinfo_2026-03-14_build6395.gi" "$gamedir/game/citadel/gameinfo.gi"
cp "$fixtures/gameinfo/steam_2026-03-22_build6405.inf" "$gamedir/game/citadel/steam.inf"
# A real manifest of another game, made Deadlock's.
sed -e 's/"appid"[[:space:]]*"[0-9]*"/"appid"\t\t"1422450"/' -e 's/"installdir"[[:space:]]*"[^"]*"/"installdir"\t\t"Deadlock"/' \
  "$fixtures/steam/appmanifest_4000.acf" >"$steamapps/appmanifest_1422450.acf"
# A few old dumps for the watch to list on every tick.
for i in 1 2 3; do head -c 4096 /dev/urandom >"$gamedir/game/bin/win64/deadlock_old$i.mdmp"; done
touch -d '2 days ago' "$gamedir"/game/bin/win64/*.mdmp
cp "$(command -v sleep)" "$tmp/bin/deadlock.exe"
printf '#!/bin/sh\nexit 0\n' >"$tmp/bin/xdg-open"
chmod +x "$tmp/bin/xdg-open"

env -i PATH="$tmp/bin:$PATH" HOME="$tmp/home" LOCALAPPDATA="$tmp/data" XDG_CONFIG_HOME="$tmp/home/.config" \
  XDG_DATA_HOME="$tmp/home/.local/share" "$bin" --background >"$tmp/out.txt" 2>&1 &
pid=$!
for _ in $(seq 100); do [ -f "$tmp/data/TovLoader/instance.json" ] && break; sleep 0.1; done
port=$(sed 's/.*"port":\([0-9]*\).*/\1/' "$tmp/data/TovLoader/instance.json")
token=$(cat "$tmp/data/TovLoader/token")
for m in one two; do
  head -c 65536 /dev/urandom >"$tmp/${m}_dir.vpk"
  printf '\x34\x12\xaa\x55' | dd of="$tmp/${m}_dir.vpk" conv=notrunc status=none
  curl -sf -H "X-Tov-Token: $token" -F "files=@$tmp/${m}_dir.vpk" "http://127.0.0.1:$port/api/mods/upload" >/dev/null
done
placed=$(ls "$gamedir/game/citadel/addons" | wc -l)
[ "$placed" = 2 ] || { echo "expected 2 paks in the game, found $placed" >&2; exit 1; }
sleep 5  # start-up and the installs are not what is measured

tick=$(getconf CLK_TCK)
cpu() { awk '{print $14 + $15}' "/proc/$pid/stat"; }
measure() {
  local c0 c1
  c0=$(cpu)
  sleep "$secs"
  c1=$(cpu)
  printf '%s over %ss: CPU %.2f s (target < %s s)\n' "$1" "$secs" "$(echo "($c1 - $c0) / $tick" | bc -l)" "$2"
}
measure "start watch, game closed" 0.1
"$tmp/bin/deadlock.exe" 100000 &
game=$!
sleep 6  # the watch notices the game
measure "start watch, game running" 0.3
echo "log lines of the measured minutes (the watch should write none):"
tail -n +1 "$tmp/data/TovLoader/loader.log" | awk -v n="$(date -d "-$((2 * secs + 6)) seconds" '+%H:%M:%S')" '$2 >= n' | sed 's/^/  /'
