#!/usr/bin/env bash
# Download speed with verification: the loader's engine (hashing while the
# bytes stream in) against `curl -s -o FILE` followed by `sha256sum FILE`,
# both fetching the same 1 GiB file from a local server.
#
#   bench/download.sh [BUILD_DIR] [SIZE_MiB] [RUNS]
set -euo pipefail
build=${1:-build}
size_mib=${2:-1024}
runs=${3:-3}
work=$(mktemp -d)
server_pid=
cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

head -c $((size_mib * 1048576)) /dev/urandom > "$work/src.bin"
sum=$(sha256sum "$work/src.bin" | cut -d' ' -f1)
size=$(stat -c %s "$work/src.bin")

"$build/tools/fakes/tov_fakeservers" --serve "$work/src.bin" > "$work/addr" &
server_pid=$!
for _ in $(seq 600); do [ -s "$work/addr" ] && break; sleep 0.1; done
url=$(cat "$work/addr")
rm -f "$work/src.bin"  # the server holds it in memory; keep the disk free

echo "file: ${size_mib} MiB, ${runs} runs each"
for i in $(seq "$runs"); do
  loader=$("$build/bench/bench_download" "$url" "$work/loader.bin" "$sum" "$size")
  rm -f "$work/loader.bin"
  start=$(date +%s.%N)
  curl -s -o "$work/curl.bin" "$url"
  got=$(sha256sum "$work/curl.bin" | cut -d' ' -f1)
  end=$(date +%s.%N)
  [ "$got" = "$sum" ] || { echo "curl got a different file"; exit 1; }
  rm -f "$work/curl.bin"
  pair=$(echo "$end - $start" | bc)
  printf 'run %d: loader %.3f s   curl + sha256sum %.3f s\n' "$i" "$loader" "$pair"
done
