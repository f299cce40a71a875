#!/usr/bin/env bash
# Mod library speed, each beside a plain-tools baseline:
#  1. first apply of 40 VPKs of 50 MB against `cp` of the same files
#     followed by `sha256sum` of the copies;
#  2. an apply with nothing changed: VPK bytes read (must be 0) and time;
#  3. unpacking a ~1 GB ZIP and a ~1 GB 7z of VPKs against `bsdtar -x`.
# The data is made in a temporary folder and deleted afterwards.
#
#   bench/mods.sh [BUILD_DIR] [RUNS]
set -euo pipefail
build=${1:-build}
runs=${2:-3}
work=$(mktemp -d "${TMPDIR:-/tmp}/tov-bench-mods.XXXXXX")
trap 'rm -rf "$work"' EXIT

# A VPK-looking file: the signature, then half random bytes and half text
# (archives of real mods compress somewhat, not to nothing).
make_vpk() {  # path size_mib
  { printf '\x34\x12\xaa\x55'
    head -c $(( $2 * 524288 )) /dev/urandom
    head -c $(( $2 * 393216 )) /dev/urandom | base64 -w 0
  } | head -c $(( $2 * 1048576 )) > "$1"
}

echo "== 1, 2: apply of 40 VPKs x 50 MB"
for i in $(seq -w 1 40); do
  mkdir -p "$work/store/mod$i"
  make_vpk "$work/store/mod$i/mod$i.vpk" 50
done
for r in $(seq "$runs"); do
  rm -rf "$work/addons" "$work/cp"
  sync
  out=$("$build/bench/bench_apply" "$work/store" "$work/addons")
  first=$(echo "$out" | awk '/^first/ {print $2}')
  again=$(echo "$out" | awk '/^again/ {print $2}')
  reads=$(echo "$out" | awk '/^again/ {print $3}')
  rm -rf "$work/addons"
  sync
  mkdir -p "$work/cp"
  start=$(date +%s.%N)
  cp "$work"/store/*/*.vpk "$work/cp/"
  sha256sum "$work"/cp/*.vpk > /dev/null
  end=$(date +%s.%N)
  pair=$(echo "$end - $start" | bc)
  printf 'run %d: loader first apply %.3f s   cp + sha256sum %.3f s   unchanged apply %.1f ms, %s VPK reads\n' \
    "$r" "$first" "$pair" "$(echo "$again * 1000" | bc)" "$reads"
done
rm -rf "$work/store" "$work/addons" "$work/cp"

echo "== 3: unpacking ~1 GB archives of 20 VPKs x 50 MB"
mkdir -p "$work/src"
for i in $(seq -w 1 20); do make_vpk "$work/src/part$i.vpk" 50; done
(cd "$work/src" && bsdtar -a -cf "$work/mods.zip" ./*.vpk)
if command -v 7z > /dev/null; then
  (cd "$work/src" && 7z a -bso0 -mx1 "$work/mods.7z" ./*.vpk)
fi
rm -rf "$work/src"
for archive in "$work/mods.zip" "$work/mods.7z"; do
  [ -f "$archive" ] || { echo "(no 7z tool: 7z archive skipped)"; continue; }
  printf '%s: %d MB\n' "$(basename "$archive")" $(( $(stat -c %s "$archive") / 1048576 ))
  for r in $(seq "$runs"); do
    rm -rf "$work/out"
    sync
    loader=$("$build/bench/bench_unpack" "$archive" "$work/out" | cut -d' ' -f1)
    rm -rf "$work/out"
    mkdir -p "$work/out"
    sync
    start=$(date +%s.%N)
    bsdtar -xf "$archive" -C "$work/out"
    end=$(date +%s.%N)
    rm -rf "$work/out"
    printf 'run %d: loader %.3f s   bsdtar -x %.3f s\n' "$r" "$loader" "$(echo "$end - $start" | bc)"
  done
done
