#!/bin/bash
# The loader with its desktop shell on a private Xvfb (openbox, a private
# session bus with the stand-in tray host): CPU time and memory of the
# loader and every process it started (the web view's processes included),
# over a stretch of seconds in three states:
#   tray       started with --background, the window never opened
#   window     the window open, the page loaded and idle
#   closed     the window closed again (the loader stays in the tray)
# Goals: in the tray under 35 MB and under 0.1 s of CPU a minute; with the
# window open and the page idle under 0.5 % of one core for all processes
# together; after closing, no web view process left and the loader within
# 5 MB of its size in the tray.
#   bench/shell.sh [build-dir] [seconds]      (needs xvfb, openbox, dbus, wmctrl)
set -euo pipefail
build=$(realpath "${1:-build}")
secs=${2:-60}
bin=$build/src/tovloader
standin=$build/tools/desktop_standin/tov_desktop_standin
tmp=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$tmp"
}
trap cleanup EXIT
mkdir -p "$tmp/home"

Xvfb -displayfd 3 -nolisten tcp -screen 0 1280x900x24 3>"$tmp/display" >/dev/null 2>&1 &
pids+=($!)
until [ -s "$tmp/display" ]; do sleep 0.1; done
export DISPLAY=":$(cat "$tmp/display")"
dbus-daemon --session --nofork --nopidfile --print-address=1 >"$tmp/bus" 2>/dev/null &
pids+=($!)
until [ -s "$tmp/bus" ]; do sleep 0.1; done
export DBUS_SESSION_BUS_ADDRESS=$(head -1 "$tmp/bus")
openbox >/dev/null 2>&1 &
pids+=($!)
"$standin" >"$tmp/standin" 2>&1 &
pids+=($!)
loaderEnv=(env HOME="$tmp/home" LOCALAPPDATA="$tmp/data" XDG_CONFIG_HOME="$tmp/home/.config"
  XDG_DATA_HOME="$tmp/home/.local/share" NO_AT_BRIDGE=1)
"${loaderEnv[@]}" "$bin" --background >"$tmp/out" 2>&1 &
pid=$!
pids+=($pid)

tick=$(getconf CLK_TCK)
# The loader and all its descendants.
tree() {
  local all=("$1") p
  for p in $(pgrep -P "$1" || true); do all+=($(tree "$p")); done
  echo "${all[@]}"
}
# Resident and proportional set sizes (kB) summed over the tree: RSS counts
# a library shared by two of the processes twice, PSS splits it.
mem() {
  local rss=0 pss=0 p r s
  for p in $(tree "$pid"); do
    r=$(awk '/^Rss:/ {print $2}' "/proc/$p/smaps_rollup" 2>/dev/null || echo 0)
    s=$(awk '/^Pss:/ {print $2}' "/proc/$p/smaps_rollup" 2>/dev/null || echo 0)
    rss=$((rss + r))
    pss=$((pss + s))
  done
  echo "$rss $pss"
}
# CPU ticks of each process of the tree, as "pid ticks name" lines.
perProcess() {
  local p
  for p in $(tree "$pid"); do
    awk -v p="$p" '{print p, $14 + $15}' "/proc/$p/stat" 2>/dev/null | tr '\n' ' '
    cat "/proc/$p/comm" 2>/dev/null || echo
  done
}
measure() {
  local c0 c1 m n before after
  before=$(perProcess)
  sleep "$secs"
  after=$(perProcess)
  c0=$(echo "$before" | awk '{s += $2} END {print s + 0}')
  c1=$(echo "$after" | awk '{s += $2} END {print s + 0}')
  m=($(mem))
  n=$(tree "$pid" | wc -w)
  printf '%-7s over %ss: CPU %.2f s (%.2f %% of a core), RSS %.1f MB, PSS %.1f MB, %s processes\n' \
    "$1" "$secs" "$(echo "($c1 - $c0) / $tick" | bc -l)" "$(echo "100 * ($c1 - $c0) / $tick / $secs" | bc -l)" \
    "$(echo "${m[0]} / 1024" | bc -l)" "$(echo "${m[1]} / 1024" | bc -l)" "$n"
  # Where the time went, by process (those that lived through the stretch).
  awk -v tick="$tick" 'NR == FNR {t0[$1] = $2; next} ($1 in t0) {printf "          %-16s %.2f s\n", $3, ($2 - t0[$1]) / tick}' \
    <(echo "$before") <(echo "$after")
}
webProcesses() { for p in $(tree "$pid"); do cat "/proc/$p/comm" 2>/dev/null; done | grep -c WebKit || true; }

until grep -q "item " "$tmp/standin"; do sleep 0.2; done
sleep 5  # start-up is not rest
measure tray

"${loaderEnv[@]}" "$bin" >/dev/null 2>&1  # a second start: show the window
until [ "$(webProcesses)" -ge 1 ]; do sleep 0.2; done
sleep 10  # the page loads and settles
measure window
echo "        web view processes while open: $(webProcesses)"

wmctrl -c "Tovrik Mod Loader"  # as the window manager's close button
until [ "$(webProcesses)" -eq 0 ]; do sleep 0.2; done
sleep 5
measure closed
echo "        web view processes after closing: $(webProcesses)"
