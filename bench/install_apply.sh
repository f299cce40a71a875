#!/usr/bin/env bash
# Install of one archive of VPKS VPKs (40 by default) and the first apply,
# beside the plain tools (`bsdtar -x`, then `cp --reflink=auto` of the
# unpacked files) and beside the loader's placement before hard links (a
# reflink where the file system has them, else a copy), with the new disk
# space each placement took; then the first apply after a restart (must hash
# no VPK). Side by side on the file system of the temporary folder and, when
# run as root, on a loop-mounted XFS with reflinks (xfsprogs) and with the
# game on a second file system (a loop-mounted ext4), where a copy is made.
#
# Each round runs the loader and the plain tools one after the other (which
# goes first alternates), so that a busy machine weighs on both alike; with
# several rounds the medians follow. CPU seconds (user + system, all
# threads) are shown beside the wall times: they hardly move with the load.
#
#   bench/install_apply.sh [BUILD_DIR] [MIB_PER_VPK] [ROUNDS] [VPKS]   (default 50: 2 GB; 1 round; 40)
#   bench/install_apply.sh build 32 3 24    (768 MiB of paks, 3 rounds)
#
# TOV_BENCH_ARCHIVE=path reuses an archive made by an earlier run (kept
# with TOV_BENCH_KEEP=path) instead of making a new one.
set -euo pipefail
build=$(realpath "${1:-build}")
mib=${2:-50}
rounds=${3:-1}
vpks=${4:-40}
work=$(mktemp -d "${TMPDIR:-/tmp}/tov-bench-install.XXXXXX")
mnts=()
cleanup() {
  local m
  for m in "${mnts[@]}"; do umount "$m" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

make_vpk() {  # path size_mib: the signature, then half random, half text
  { printf '\x34\x12\xaa\x55'
    head -c $(( $2 * 524288 )) /dev/urandom
    head -c $(( $2 * 393216 )) /dev/urandom | base64 -w 0
  } | head -c $(( $2 * 1048576 )) > "$1"
}

if [ -n "${TOV_BENCH_ARCHIVE:-}" ]; then
  ln -s "$(realpath "$TOV_BENCH_ARCHIVE")" "$work/mods.zip"
else
  mkdir -p "$work/src"
  for i in $(seq -w 1 "$vpks"); do make_vpk "$work/src/mod$i.vpk" "$mib"; done
  (cd "$work/src" && bsdtar -a -cf "$work/mods.zip" ./*.vpk)
  rm -rf "$work/src"
  if [ -n "${TOV_BENCH_KEEP:-}" ]; then cp "$work/mods.zip" "$TOV_BENCH_KEEP"; fi
fi

load() { cut -d' ' -f1-3 /proc/loadavg; }

used() {  # folder: bytes in use on its file system, once written out
  sync -f "$1"
  stat -f -c '%b %f %S' "$1" | awk '{ printf "%.0f\n", ($1 - $2) * $3 }'
}

loader() {  # folder game-folder: prints "unpack WALL CPU", "apply WALL READS BYTES WAY",
            # "oldapply WALL READS BYTES WAY", "restart WALL READS"
  local dir=$1 game=$2
  rm -rf "$dir/data" "$game/addons"
  sync
  "$build/bench/bench_install_apply" "$work/mods.zip" "$dir/data" "$game/addons"
  rm -rf "$dir/data" "$game/addons"
}

plain() {  # folder game-folder: prints "tar WALL CPU" and "cp WALL BYTES"
  local dir=$1 game=$2
  rm -rf "$dir/plain" "$game/plain-addons"
  mkdir -p "$dir/plain/x" "$game/plain-addons"
  sync
  local t0 t1 t2 t3 before after
  t0=$(date +%s.%N)
  /usr/bin/time -f "%U %S" -o "$work/tar.cpu" bsdtar -xf "$work/mods.zip" -C "$dir/plain/x"
  t1=$(date +%s.%N)
  before=$(used "$game/plain-addons")
  t2=$(date +%s.%N)
  cp --reflink=auto "$dir"/plain/x/*.vpk "$game/plain-addons/"
  t3=$(date +%s.%N)
  after=$(used "$game/plain-addons")
  rm -rf "$dir/plain" "$game/plain-addons"
  echo "tar $(echo "$t1 - $t0" | bc) $(awk '{print $1 + $2}' "$work/tar.cpu")"
  echo "cp $(echo "$t3 - $t2" | bc) $(( after - before ))"
}

run_on() {  # label folder [game-folder on another file system]
  local dir=$2 game=${3:-$2} all="" r
  echo "$1:"
  for r in $(seq 1 "$rounds"); do
    local out
    if [ $(( r % 2 )) -eq 1 ]; then
      out="$(loader "$dir" "$game")"$'\n'"$(plain "$dir" "$game")"
    else
      out="$(plain "$dir" "$game")"$'\n'"$(loader "$dir" "$game")"
    fi
    out="$out"$'\n'"load $(load)"
    all="$all$out"$'\n'
    echo "$out" | awk -v r="$r" -v paks=$(( vpks * mib )) '
      { v[$1] = $2; w[$1] = $3; x[$1] = $4; y[$1] = $5; if ($1 == "load") l = $2 " " $3 " " $4 }
      function disk(b) { return sprintf("+%.1f MiB on disk (%.1f %% of the paks)", b / 1048576, 100 * b / (paks * 1048576)) }
      END {
        printf "  round %d (load %s), %d MiB of paks\n", r, l, paks
        printf "    install (unpack + hash) %.3f s, %.2f s CPU   bsdtar -x %.3f s, %.2f s CPU   ratio %.2f (CPU %.2f)\n",
          v["unpack"], w["unpack"], v["tar"], w["tar"], v["unpack"] / v["tar"], w["unpack"] / w["tar"]
        printf "    first apply (%s)    %.3f s, %s, %d VPKs hashed\n", y["apply"], v["apply"], disk(x["apply"]), w["apply"]
        printf "    old placement (%s)  %.3f s, %s\n", y["oldapply"], v["oldapply"], disk(x["oldapply"])
        printf "    cp --reflink=auto    %.3f s, %s\n", v["cp"], disk(w["cp"])
        printf "    apply after a restart (all paks placed again) %.3f s, %d VPKs hashed\n", v["restart"], w["restart"]
      }'
  done
  if [ "$rounds" -gt 1 ]; then
    echo "$all" | awk '
      function median(name,   n, i, j, t, a) {
        n = split(vals[name], a, " ")
        for (i = 1; i <= n; i++) for (j = i + 1; j <= n; j++) if (a[j] < a[i]) { t = a[i]; a[i] = a[j]; a[j] = t }
        return n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2
      }
      /^unpack/ { vals["unpack"] = vals["unpack"] " " $2; vals["unpackcpu"] = vals["unpackcpu"] " " $3 }
      /^tar/    { vals["tar"] = vals["tar"] " " $2; vals["tarcpu"] = vals["tarcpu"] " " $3 }
      /^apply/  { vals["apply"] = vals["apply"] " " $2 }
      /^oldapply/ { vals["oldapply"] = vals["oldapply"] " " $2 }
      /^cp/     { vals["cp"] = vals["cp"] " " $2 }
      /^restart/ { vals["restart"] = vals["restart"] " " $2; reads += $3 }
      END {
        printf "  medians: install %.3f s (%.2f s CPU), bsdtar -x %.3f s (%.2f s CPU)\n",
          median("unpack"), median("unpackcpu"), median("tar"), median("tarcpu")
        printf "           first apply %.3f s, old placement %.3f s, cp --reflink=auto %.3f s, apply after a restart %.3f s (%d VPKs hashed in all rounds)\n",
          median("apply"), median("oldapply"), median("cp"), median("restart"), reads
      }'
  fi
}

fstype() { df --output=fstype "$1" | tail -1; }
run_on "$(fstype "$work") ($work)" "$work"
loop_fs() {  # kind folder: a file system of that kind on a loop device at folder
  local kind=$1 at=$2
  truncate -s $(( vpks * mib * 3 + 512 ))M "$at.img"
  case "$kind" in
    xfs) mkfs.xfs -q -m reflink=1 "$at.img" ;;
    ext4) mkfs.ext4 -q -F "$at.img" ;;
  esac
  mkdir -p "$at"
  mount -o loop "$at.img" "$at" 2> "$work/mount.err" || return 1
  mnts+=("$at")
}
if [ "$(id -u)" -ne 0 ]; then
  echo "XFS and a second file system: not run (needs root for loop mounts)"
  exit 0
fi
if ! command -v mkfs.xfs > /dev/null; then
  echo "XFS: not run (mkfs.xfs missing: install xfsprogs, scripts/setup.sh lists it)"
elif loop_fs xfs "$work/xfs"; then
  run_on "xfs with reflink (loop)" "$work/xfs"
else
  echo "XFS: not run (loop mount failed: $(cat "$work/mount.err"))"
fi
if loop_fs ext4 "$work/game"; then
  run_on "store on $(fstype "$work"), game on a second file system (ext4, loop)" "$work" "$work/game"
else
  echo "second file system: not run (loop mount failed: $(cat "$work/mount.err"))"
fi
