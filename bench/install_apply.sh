#!/usr/bin/env bash
# Install of one archive of 40 VPKs and the first apply, beside the plain
# tools (`bsdtar -x`, then `cp --reflink=auto` of the unpacked files), and
# the first apply after a restart (must hash no VPK). Side by side on the
# file system of the temporary folder and, when run as root with xfsprogs,
# on a loop-mounted XFS with reflinks.
#
#   bench/install_apply.sh [BUILD_DIR] [MIB_PER_VPK]   (default 50: 2 GB)
set -euo pipefail
build=$(realpath "${1:-build}")
mib=${2:-50}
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

mkdir -p "$work/src"
for i in $(seq -w 1 40); do make_vpk "$work/src/mod$i.vpk" "$mib"; done
(cd "$work/src" && bsdtar -a -cf "$work/mods.zip" ./*.vpk)
rm -rf "$work/src"

run_on() {  # label folder
  local dir=$2
  rm -rf "$dir/data" "$dir/addons" "$dir/plain"
  sync
  local out
  out=$("$build/bench/bench_install_apply" "$work/mods.zip" "$dir/data" "$dir/addons")
  rm -rf "$dir/data" "$dir/addons"
  mkdir -p "$dir/plain/x" "$dir/plain/addons"
  sync
  local t0 t1 t2
  t0=$(date +%s.%N)
  bsdtar -xf "$work/mods.zip" -C "$dir/plain/x"
  t1=$(date +%s.%N)
  cp --reflink=auto "$dir"/plain/x/*.vpk "$dir/plain/addons/"
  t2=$(date +%s.%N)
  rm -rf "$dir/plain"
  echo "$1:"
  echo "$out" | awk -v tar="$(echo "$t1 - $t0" | bc)" -v cp="$(echo "$t2 - $t1" | bc)" '
    /^unpack/  { printf "  install (unpack + hash) %.3f s   bsdtar -x %.3f s   ratio %.2f\n", $2, tar, $2 / tar }
    /^apply/   { printf "  first apply %.3f s (%d VPKs hashed)   cp --reflink=auto %.3f s   ratio %.2f\n", $2, $3, cp, $2 / cp }
    /^restart/ { printf "  apply after a restart (all paks rewritten) %.3f s, %d VPKs hashed\n", $2, $3 }'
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
