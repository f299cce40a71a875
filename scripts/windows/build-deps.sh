#!/usr/bin/env bash
# Builds the libraries the Windows build links against from the pinned
# Debian source packages (deps.txt) with the MinGW-w64 cross compiler, once,
# into a cache folder keyed by the pinned versions, the recipe below, the
# recorded configure checks and the compiler. Prints that folder on its last line.
#
#   TOV_WINDOWS_DEPS_CACHE  where the keyed folders go
#                           (default /var/cache/tovloader-mingw, or
#                           ~/.cache/tovloader-mingw when not root)
#   scripts/windows/build-deps.sh --print-prefix   only names the folder
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
triple=x86_64-w64-mingw32
if [[ $(id -u) == 0 ]]; then default_cache=/var/cache/tovloader-mingw; else default_cache="$HOME/.cache/tovloader-mingw"; fi
cache="${TOV_WINDOWS_DEPS_CACHE:-$default_cache}"
# Raise when a library is built differently (options, patches, steps).
recipe=2
key=$( { grep -v '^#' "$here/deps.txt"; echo "recipe $recipe"; cat "$here/mingw-toolchain.cmake" "$here"/checks/*.cmake; \
         $triple-g++-posix --version 2>/dev/null | head -1; } | sha256sum | cut -c1-16)
prefix="$cache/$key"
if [[ "${1:-}" == --print-prefix ]]; then echo "$prefix"; exit 0; fi
if [[ -f "$prefix/.complete" ]]; then echo "$prefix"; exit 0; fi

jobs="${TOV_WINDOWS_JOBS:-$(nproc)}"
work="$cache/work-$key"
# Each library leaves a stamp in the prefix: an interrupted run goes on
# with the first library that has none.
mkdir -p "$work" "$prefix/include" "$prefix/lib/pkgconfig"
log() { echo "[deps $(date +%T)] $*" >&2; }

# The source packages come from a deb-src line of their own, on the archive
# address this machine's apt already uses for Debian (a mirror or a proxy
# keeps working); a machine without one is refused with the reason.
srcfile=/etc/apt/sources.list.d/tovloader-bookworm-src.sources
archive=$("$here/debian-source.py") || { echo "build-deps: can't fetch the Debian sources" >&2; exit 1; }
srctext="Types: deb-src
URIs: ${archive%%$'\t'*}
Suites: bookworm
Components: main"
[[ -n ${archive#*$'\t'} ]] && srctext+=$'\n'"Signed-By: ${archive#*$'\t'}"
if [[ ! -f $srcfile || "$(cat "$srcfile")" != "$srctext" ]]; then
  printf '%s\n' "$srctext" >"$srcfile"
  apt-get update -q >&2
fi

# Tools the recipes run besides the compiler.
for p in dpkg-dev perl python3 unicode-data; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    DEBIAN_FRONTEND=noninteractive apt-get install -y -q "$p" >&2
  fi
done

toolchain="$here/mingw-toolchain.cmake"
fetch() {  # package=version; echoes the unpacked folder (Debian patches applied)
  local pinned="$1" pkg="${1%%=*}"
  rm -rf "${work:?}/$pkg" && mkdir -p "$work/$pkg"
  if ! (cd "$work/$pkg" && apt-get source -q "$pinned" >fetch.log 2>&1); then
    # The archive has lost a few Debian diffs of older revisions: the
    # upstream tarball alone then serves, without Debian's changes.
    local orig
    orig=$(find "$work/$pkg" -maxdepth 1 -name '*.orig.tar.*' ! -name '*.asc' | head -1)
    [[ -n $orig ]] || { cat "$work/$pkg/fetch.log" >&2; return 1; }
    log "$pinned: Debian's changes are missing from the archive; building the upstream source"
    tar -xf "$orig" -C "$work/$pkg"
  fi
  find "$work/$pkg" -mindepth 1 -maxdepth 1 -type d | head -1
}
pcfile() {  # name, description, libs, [requires]
  cat >"$prefix/lib/pkgconfig/$1.pc" <<PC
prefix=$prefix
libdir=\${prefix}/lib
includedir=\${prefix}/include
Name: $1
Description: $2
Version: 0
Requires.private: ${4:-}
Libs: -L\${libdir} $3
Cflags: -I\${includedir}
PC
}

declare -A ver
while IFS= read -r line; do
  [[ -z $line || $line == \#* ]] && continue
  ver[${line%%=*}]="$line"
done <"$here/deps.txt"

# Configure checks (does this header exist, how big is that type) answered
# once for this fixed cross toolchain: checks/NAME.cmake preloads them into
# the library's configure, which then runs only the checks it lacks.
# TOV_RECORD_CHECKS=1 writes those files from a full configure instead
# (scripts/windows/record-checks.sh).
checks="$here/checks"
cmake_configure() {  # source dir, library name, then extra cmake arguments
  local src="$1" name="$2"; shift 2
  local preload=()
  if [[ -z ${TOV_RECORD_CHECKS:-} && -f $checks/$name.cmake ]]; then preload=(-C "$checks/$name.cmake"); fi
  cmake "${preload[@]}" -S "$src" -B "$src/build-win" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DTOV_WINDOWS_DEPS="$prefix" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" \
    -DCMAKE_PREFIX_PATH="$prefix" -DBUILD_SHARED_LIBS=OFF -DBUILD_TESTING=OFF "$@"
  if [[ -n ${TOV_RECORD_CHECKS:-} ]]; then
    "$here/cache-checks.py" "$src/build-win/CMakeCache.txt" >"$checks/$name.cmake"
  fi
}
cmake_build() {  # source dir, library name, then extra cmake arguments
  cmake_configure "$@"
  ninja -C "$1/build-win" -j"$jobs" install
}

t0=$SECONDS
built() { [[ -f "$prefix/.built-$1" ]]; }

# zlib comes from libz-mingw-w64-dev; copied so the prefix is whole.
cp /usr/$triple/include/zlib.h /usr/$triple/include/zconf.h "$prefix/include/"
cp /usr/$triple/lib/libz.a "$prefix/lib/"
pcfile zlib "zlib" "-lz"

# One function per library; each reads its pinned source and installs into
# the prefix.
lib_bzip2() {
  src=$(fetch "${ver[bzip2]}")
  (cd "$src" && for f in blocksort huffman crctable randtable compress decompress bzlib; do
     $triple-gcc-posix -O2 -c $f.c -o $f.o; done && $triple-ar rcs "$prefix/lib/libbz2.a" ./*.o && cp bzlib.h "$prefix/include/")
  pcfile bzip2 "bzip2" "-lbz2"
}

lib_xz-utils() {
  src=$(fetch "${ver[xz-utils]}")
  cmake_build "$src" xz-utils -DENABLE_NLS=OFF
  [[ -f $prefix/lib/pkgconfig/liblzma.pc ]] || pcfile liblzma "liblzma" "-llzma"
}

lib_libpng1.6() {
  src=$(fetch "${ver[libpng1.6]}")
  cmake_build "$src" libpng1.6 -DPNG_SHARED=OFF -DPNG_TESTS=OFF -DPNG_EXECUTABLES=OFF -DZLIB_ROOT="$prefix"
}

lib_libarchive() {
  src=$(fetch "${ver[libarchive]}")
  # Its one run-time check (whether zlib needs ZLIB_WINAPI) cannot run in a
  # cross build, and CMake 3.25 crashes trying; MinGW's zlib does not need it.
  perl -0pi -e 's/ELSEIF\("\$\{TRY_TYPE\}" MATCHES "RUNS"\)\n/ELSEIF("\${TRY_TYPE}" MATCHES "RUNS" AND CMAKE_CROSSCOMPILING)\n        SET(\${VAR} FALSE)\n      ELSEIF("\${TRY_TYPE}" MATCHES "RUNS")\n/' "$src/CMakeLists.txt"
  grep -q 'MATCHES "RUNS" AND CMAKE_CROSSCOMPILING' "$src/CMakeLists.txt"
  cmake_configure "$src" libarchive -DENABLE_OPENSSL=OFF -DENABLE_CNG=ON -DENABLE_MBEDTLS=OFF -DENABLE_NETTLE=OFF \
    -DENABLE_LIBB2=OFF -DENABLE_LZ4=OFF -DENABLE_LZO=OFF -DENABLE_ZSTD=OFF -DENABLE_LIBXML2=OFF \
    -DENABLE_EXPAT=OFF -DENABLE_PCREPOSIX=OFF -DENABLE_ICONV=OFF -DENABLE_TAR=OFF -DENABLE_CPIO=OFF \
    -DENABLE_CAT=OFF -DENABLE_TEST=OFF -DENABLE_ACL=OFF -DENABLE_XATTR=OFF -DENABLE_BZip2=ON -DENABLE_LZMA=ON \
    -DENABLE_ZLIB=ON -DZLIB_ROOT="$prefix" -DBZIP2_INCLUDE_DIR="$prefix/include" -DBZIP2_LIBRARIES="$prefix/lib/libbz2.a" \
    -DLIBLZMA_INCLUDE_DIR="$prefix/include" -DLIBLZMA_LIBRARY="$prefix/lib/liblzma.a"
  # Only the static library: its build always makes the DLL too, which
  # would double the time.
  ninja -C "$src/build-win" -j"$jobs" archive_static
  cp "$src/build-win/libarchive/libarchive_static.a" "$prefix/lib/libarchive.a"
  cp "$src/libarchive/archive.h" "$src/libarchive/archive_entry.h" "$prefix/include/"
  pcfile libarchive "libarchive (static)" "-larchive -llzma -lbz2 -lz -lbcrypt"
  sed -i 's|^Cflags: .*|Cflags: -I${includedir} -DLIBARCHIVE_STATIC|' "$prefix/lib/pkgconfig/libarchive.pc"
}

lib_re2() {
  src=$(fetch "${ver[re2]}")
  # The Debian tarball leaves out the generated tables; they are made again
  # from the Unicode data (unicode-data) as Debian's own build does.
  (cd "$src" && perl re2/make_perl_groups.pl >re2/perl_groups.cc &&
     python3 re2/make_unicode_groups.py >re2/unicode_groups.cc &&
     python3 re2/make_unicode_casefold.py >re2/unicode_casefold.cc)
  cmake_build "$src" re2 -DRE2_BUILD_TESTING=OFF
  pcfile re2 "RE2" "-lre2"
}

lib_qrencode() {
  src=$(fetch "${ver[qrencode]}")
  cmake_build "$src" qrencode -DWITH_TOOLS=OFF -DWITH_TESTS=OFF
  pcfile libqrencode "qrencode" "-lqrencode"
}

lib_curl() {
  src=$(fetch "${ver[curl]}")
  cmake_build "$src" curl -DCURL_USE_SCHANNEL=ON -DCURL_USE_OPENSSL=OFF -DBUILD_CURL_EXE=OFF -DHTTP_ONLY=ON \
    -DCURL_USE_LIBSSH2=OFF -DCURL_USE_LIBPSL=OFF -DUSE_NGHTTP2=OFF -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF \
    -DUSE_LIBIDN2=OFF -DCURL_DISABLE_LDAP=ON -DENABLE_UNIX_SOCKETS=OFF -DCURL_ZLIB=ON -DZLIB_ROOT="$prefix"
  pcfile libcurl "libcurl (static, Schannel)" "-lcurl -lz -lbcrypt -lsecur32 -lcrypt32 -lws2_32 -liphlpapi -ladvapi32"
  sed -i 's|^Cflags: .*|Cflags: -I${includedir} -DCURL_STATICLIB|' "$prefix/lib/pkgconfig/libcurl.pc"
}

# cpp-httplib is used as the single header of its source tarball.
lib_cpp-httplib() {
  src=$(fetch "${ver[cpp-httplib]}")
  cp "$src/httplib.h" "$prefix/include/"
  pcfile cpp-httplib "cpp-httplib (header only)" "-lws2_32 -lcrypt32"
}

lib_fmtlib() {
  src=$(fetch "${ver[fmtlib]}")
  cmake_build "$src" fmtlib -DFMT_DOC=OFF -DFMT_TEST=OFF
}

lib_nlohmann-json3() {
  src=$(fetch "${ver[nlohmann-json3]}")
  cmake_build "$src" nlohmann-json3 -DJSON_BuildTests=OFF
}

lib_googletest() {
  src=$(fetch "${ver[googletest]}")
  cmake_build "$src" googletest -Dgtest_disable_pthreads=OFF
}

# Builds one library unless its stamp says it is there; its output goes to
# a log that is shown only when it fails.
step() {
  local name="$1" t=$SECONDS
  built "$name" && return 0
  if ! "lib_$name" >"$work/$name.log" 2>&1; then
    log "$name failed; the end of its log ($work/$name.log):"
    tail -40 "$work/$name.log" >&2
    return 1
  fi
  touch "$prefix/.built-$name"
  rm -rf "${work:?}/$name"
  log "$name done in $((SECONDS - t)) s"
}
chain() { local name; for name in "$@"; do step "$name" || return 1; done; }

# Most of the time goes to configure checks, one process at a time, so the
# libraries are built in three chains side by side; libarchive follows the
# compressors it links.
pids=()
chain bzip2 xz-utils libarchive & pids+=($!)
chain curl qrencode libpng1.6 cpp-httplib & pids+=($!)
chain re2 googletest fmtlib nlohmann-json3 & pids+=($!)
failed=0
for pid in "${pids[@]}"; do wait "$pid" || failed=1; done
((failed == 0)) || { log "a library failed to build; its log is above"; exit 1; }

rm -rf "$work"
touch "$prefix/.complete"
log "all libraries built in $((SECONDS - t0)) s"
echo "$prefix"
