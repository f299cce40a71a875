#!/usr/bin/env bash
# Install of one archive of 40 VPKs and the first apply, beside the plain
# tools (`bsdtar -x`, then `cp --reflink=auto` of the unpacked files), and
# the first apply after a restart (must hash no VPK). Side by side on the
# file system of the temporary folder and, when run as root with xfsprogs,
# on a loop-mounted XFS with reflinks.
#
# Each round runs the loader and the plain tools one after the other (which
# goes first alternates), so that a busy machine weighs on both alike; with
# several rounds the medians follow. CPU seconds (user + system, all
# threads) are shown beside the wall times: they hardly move with the load.
#
#   bench/install_apply.sh [BUILD_DIR] [MIB_PER_VPK] [ROUNDS]   (default 50: 2 GB; 1 round)
#
# TOV_BENCH_ARCHIVE=path reuses an archive made by an earlier run (kept
# with TOV_BENCH_KEEP=path) instead of making a new one.
set -euo pipefail
build=$(realpath "${1:-build}")
mib=${2:-50}
rounds=${3:-1}
work=$(mktemp -d "${TMPDIR:-/tmp}/tov-bench-install.XXXXXX")
mnt=""
cleanup() {
  if [ -n "$mnt" ]; then umount "$mnt" 2>/dev/null || true; fi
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
  for i in $(seq -w 1 40); do make_vpk "$work/src/mod$i.vpk" "$mib"; done
  (cd "$work/src" && bsdtar -a -cf "$work/mods.zip" ./*.vpk)
  rm -rf "$work/src"
  if [ -n "${TOV_BENCH_KEEP:-}" ]; then cp "$work/mods.zip" "$TOV_BENCH_KEEP"; fi
fi

load() { cut -d' ' -f1-3 /proc/loadavg; }

loader() {  # folder: prints "unpack WALL CPU", "apply WALL READS", "restart WALL READS"
  local dir=$1
  rm -rf "$dir/data" "$dir/addons"
  sync
  "$build/bench/bench_install_apply" "$work/mods.zip" "$dir/data" "$dir/addons"
  rm -rf "$dir/data" "$dir/addons"
}

plain() {  # folder: prints "tar WALL CPU" and "cp WALL"
  local dir=$1
  rm -rf "$dir/plain"
  mkdir -p "$dir/plain/x" "$dir/plain/addons"
  sync
  local t0 t1 t2
  t0=$(date +%s.%N)
  /usr/bin/time -f "%U %S" -o "$work/tar.cpu" bsdtar -xf "$work/mods.zip" -C "$dir/plain/x"
  t1=$(date +%s.%N)
  cp --reflink=auto "$dir"/plain/x/*.vpk "$dir/plain/addons/"
  t2=$(date +%s.%N)
  rm -rf "$dir/plain"
  echo "tar $(echo "$t1 - $t0" | bc) $(awk '{print $1 + $2}' "$work/tar.cpu")"
  echo "cp $(echo "$t2 - $t1" | bc)"
}

run_on() {  # label folder
  local dir=$2 all="" r
  echo "$1:"
  for r in $(seq 1 "$rounds"); do
    local out
    if [ $(( r % 2 )) -eq 1 ]; then
      out="$(loader "$dir")"$'\n'"$(plain "$dir")"
    else
      out="$(plain "$dir")"$'\n'"$(loader "$dir")"
    fi
    out="$out"$'\n'"load $(load)"
    all="$all$out"$'\n'
    echo "$out" | awk -v r="$r" '
      { v[$1] = $2; w[$1] = $3; if ($1 == "load") l = $2 " " $3 " " $4 }
      END {
        printf "  round %d (load %s)\n", r, l
        printf "    install (unpack + hash) %.3f s, %.2f s CPU   bsdtar -x %.3f s, %.2f s CPU   ratio %.2f (CPU %.2f)\n",
          v["unpack"], w["unpack"], v["tar"], w["tar"], v["unpack"] / v["tar"], w["unpack"] / w["tar"]
        printf "    first apply %.3f s (%d VPKs hashed)   cp --reflink=auto %.3f s   ratio %.2f\n",
          v["apply"], w["apply"], v["cp"], v["apply"] / v["cp"]
        printf "    apply after a restart (all paks rewritten) %.3f s, %d VPKs hashed\n", v["restart"], w["restart"]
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
      /^cp/     { vals["cp"] = vals["cp"] " " $2 }
      /^restart/ { vals["restart"] = vals["restart"] " " $2; reads += $3 }
      END {
        printf "  medians: install %.3f s (%.2f s CPU), bsdtar -x %.3f s (%.2f s CPU)\n",
          median("unpack"), median("unpackcpu"), median("tar"), median("tarcpu")
        printf "           first apply %.3f s, cp --reflink=auto %.3f s, apply after a restart %.3f s (%d VPKs hashed in all rounds)\n",
          median("apply"), median("cp"), median("restart"), reads
      }'
  fi
}

run_on "$(stat -f -c %T "$work") ($work)" "$work"
if [ "$(id -u)" -ne 0 ]; then
  echo "XFS: not run (needs root for a loop mount)"
elif ! command -v mkfs.xfs > /dev/null; then
  echo "XFS: not run (mkfs.xfs missing: install xfsprogs, scripts/setup.sh lists it)"
else
  truncate -s $(( 40 * mib * 3 + 512 ))M "$work/xfs.img"
  mkfs.xfs -q -m reflink=1 "$work/xfs.img"
  mkdir -p "$work/xfs"
  if mount -o loop "$work/xfs.img" "$work/xfs" 2> "$work/mount.err"; then
    mnt="$work/xfs"
    run_on "xfs with reflink (loop)" "$work/xfs"
  else
    echo "XFS: not run (loop mount failed: $(cat "$work/mount.err"))"
  fi
fi
