#!/bin/bash
# Match alerts with the real loader: the time from a match line written into
# the game's console log to the loader's alert (goal under 1.5 s; the log is
# looked at once a second), and the loader's CPU over 60 s while the game
# runs and its log grows (20 lines a second, as a game in a match writes).
#   bench/match_alert.sh [build-dir] [seconds] [rounds]
set -euo pipefail
build=${1:-build}
secs=${2:-60}
rounds=${3:-3}
bin=$(realpath "$build/src/tovloader")
tmp=$(mktemp -d)
pids=()
trap 'for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; wait 2>/dev/null || true; rm -rf "$tmp"' EXIT

# A fake Steam home holding the game folder, and a fake game: a copy of
# sleep named deadlock.exe.
home=$tmp/home
steam=$home/.steam/steam
game=$steam/steamapps/common/Deadlock
mkdir -p "$game/game/citadel" "$steam/steamapps"
cp "$(dirname "$0")/../../shared/fixtures/gameinfo/gameinfo_2024-08-10_build5044.gi" "$game/game/citadel/gameinfo.gi"
cat >"$steam/steamapps/libraryfolders.vdf" <<VDF
"libraryfolders" { "0" { "path" "$steam" "apps" { "1422450" "1" } } }
VDF
printf '"AppState" { "appid" "1422450" "installdir" "Deadlock" "buildid" "1" }\n' >"$steam/steamapps/appmanifest_1422450.acf"
log=$game/game/citadel/console.log
: >"$log"
cp "$(command -v sleep)" "$tmp/deadlock.exe"
"$tmp/deadlock.exe" 100000 &
pids+=($!)

env -i PATH="$PATH" HOME="$home" LOCALAPPDATA="$tmp/data" XDG_CONFIG_HOME="$home/.config" \
  XDG_DATA_HOME="$home/.local/share" "$bin" --background >"$tmp/out.txt" 2>&1 &
pid=$!
pids+=($pid)
sleep 3  # start-up and the first look, which takes the log's snapshot
echo "[GCClient] Send msg 7070 (k_EMsgGCReadyUp), 44 bytes" >>"$log"
sleep 2

now() { date +%s.%N; }
tick=$(getconf CLK_TCK)
cpu() { awk '{print $14 + $15}' "/proc/$pid/stat"; }
# The game writing its log: 20 lines a second for d seconds.
grow() {
  local end=$(($(date +%s) + $1))
  while [ "$(date +%s)" -lt "$end" ]; do
    for _ in $(seq 1 20); do echo "[GCClient] Recv msg 26 (k_ESOMsg_UpdateMultiple), 21541 bytes" >>"$log"; done
    sleep 1
  done
}
worst=0
total=0
cpuTotal=0
for i in $(seq 1 "$rounds"); do
  id=$((900000 + i))
  t0=$(now)
  printf '[Client] Lobby %d for Match %d created\r\n' "$i" "$id" >>"$log"
  until grep -q "match $id found" "$tmp/data/TovLoader/loader.log"; do sleep 0.01; done
  dt=$(echo "$(now) - $t0" | bc -l)
  printf '  match %d: %.3f s\n' "$i" "$dt"
  total=$(echo "$total + $dt" | bc -l)
  worst=$(echo "if ($dt > $worst) $dt else $worst" | bc -l)
  # Two matches alert separately only a minute apart: the minute between
  # is the CPU sample, with the game running and its log growing.
  c0=$(cpu)
  grow "$secs"
  c1=$(cpu)
  used=$(echo "($c1 - $c0) / $tick" | bc -l)
  printf '  loader CPU over %s s of a growing log: %.2f s\n' "$secs" "$used"
  cpuTotal=$(echo "$cpuTotal + $used" | bc -l)
done
printf 'match line to alert over %s matches: mean %.3f s, worst %.3f s (goal < 1.5 s)\n' \
  "$rounds" "$(echo "$total / $rounds" | bc -l)" "$worst"
printf 'loader CPU per %s s with the game running and the log growing: %.2f s\n' \
  "$secs" "$(echo "$cpuTotal / $rounds" | bc -l)"
