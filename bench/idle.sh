#!/bin/bash
# The loader at rest: CPU time used over 60 s and resident memory, with the
# game not running and no window or page open (started with --background,
# no display). Targets: under 0.1 s of CPU per minute, under 20 MB resident.
#   bench/idle.sh [build-dir] [seconds]
set -euo pipefail
build=${1:-build}
secs=${2:-60}
bin=$(realpath "$build/src/tovloader")
tmp=$(mktemp -d)
trap 'kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; rm -rf "$tmp"' EXIT
mkdir -p "$tmp/home"
# A private home keeps the sign-in and link entries away from the user's own.
env -i PATH="$PATH" HOME="$tmp/home" LOCALAPPDATA="$tmp/data" XDG_CONFIG_HOME="$tmp/home/.config" \
  XDG_DATA_HOME="$tmp/home/.local/share" "$bin" --background >"$tmp/out.txt" 2>&1 &
pid=$!
sleep 5  # start-up (first state save, first watcher ticks) is not idle time
tick=$(getconf CLK_TCK)
cpu() { awk '{print $14 + $15}' "/proc/$pid/stat"; }
rss() { awk '/^VmRSS/ {print $2}' "/proc/$pid/status"; }
c0=$(cpu)
sleep "$secs"
c1=$(cpu)
kb=$(rss)
threads=$(ls "/proc/$pid/task" | wc -l)
printf 'idle loader over %ss: CPU %.2f s (target < 0.1 s), RSS %.1f MB (target < 20 MB), %s threads\n' \
  "$secs" "$(echo "($c1 - $c0) / $tick" | bc -l)" "$(echo "$kb / 1024" | bc -l)" "$threads"
# Where the resident pages are: anonymous memory (heap, stacks, and the
# libraries' data written while loading them), and the clean pages of the
# executable and the shared libraries, which every other process mapping
# the same library shares.
anon=$(awk '/^RssAnon/ {print $2}' "/proc/$pid/status")
file=$(awk '/^RssFile/ {print $2}' "/proc/$pid/status")
libs=$(awk '$6 ~ /\.so/ {print $6}' "/proc/$pid/maps" | sort -u | wc -l)
printf '  anonymous %.1f MB; executable and %s shared libraries %.1f MB\n' \
  "$(echo "$anon / 1024" | bc -l)" "$libs" "$(echo "$file / 1024" | bc -l)"
echo "  largest mappings (kB):"
awk '/^[0-9a-f]+-/ {name = $6} /^Rss:/ {r[name] += $2} END {for (n in r) print r[n], n}' "/proc/$pid/smaps" |
  sort -rn | head -8 | sed 's/^/    /'
