#!/bin/sh
# Builds the libFuzzer targets (Debian's clang, AddressSanitizer and UBSan)
# and runs each for a bounded time.
#
#   tools/fuzz/run.sh [SECONDS] [TARGET...]
#
# SECONDS per target (default 60); targets: vdf gameinfo entries (default all).
# Build and corpus go to build-fuzz/ (FUZZ_OUT overrides). Inputs that crash
# are written to build-fuzz/artifacts/<target>/; keep each one as a test in
# tests/steam/testdata/fuzz or tests/gameinfo/testdata/fuzz, which are also
# replayed here as seeds. Exits non-zero if any target found a failure.
set -eu

secs=${1:-60}
[ $# -gt 0 ] && shift
targets=${*:-vdf gameinfo entries}

root=$(cd "$(dirname "$0")/../.." && pwd)
out=${FUZZ_OUT:-$root/build-fuzz}
fixtures=${TOV_FIXTURES:-$root/../shared/fixtures}
cxx=${FUZZ_CXX:-clang++}
flags="-std=c++2b -O1 -g -fno-omit-frame-pointer -fsanitize=address,undefined -fno-sanitize-recover=undefined
  -isystem $root/tools/fuzz/compat -I$root/src -DTOV_VERSION=\"fuzz\" -Wno-unused-command-line-argument"

mkdir -p "$out/obj"
objs=""
for src in "$root"/src/base/*.cc "$root"/src/fsutil/*.cc "$root"/src/steam/*.cc "$root"/src/gameinfo/*.cc; do
  case "$src" in *_windows.cc) continue ;; esac
  obj="$out/obj/$(basename "$(dirname "$src")")_$(basename "$src" .cc).o"
  if [ ! -f "$obj" ] || [ "$src" -nt "$obj" ] || [ -n "$(find "$root/src" "$root/tools/fuzz/compat" -newer "$obj" -name '*.h' -o -newer "$obj" -name expected | head -1)" ]; then
    echo "compile $src"
    # shellcheck disable=SC2086
    $cxx $flags -fsanitize=fuzzer-no-link -c "$src" -o "$obj"
  fi
  objs="$objs $obj"
done

seed() {  # seed TARGET: the fixture files and kept crashers a target starts from
  case "$1" in
    vdf) ls "$fixtures"/steam/* "$root"/tests/steam/testdata/fuzz/* 2>/dev/null || true ;;
    gameinfo|entries) ls "$fixtures"/gameinfo/*.gi "$root"/tests/gameinfo/testdata/fuzz/* 2>/dev/null || true ;;
  esac
}

status=0
for t in $targets; do
  bin="$out/${t}_fuzz"
  echo "link $bin"
  # shellcheck disable=SC2086
  $cxx $flags -fsanitize=fuzzer "$root/tools/fuzz/${t}_fuzz.cc" $objs -o "$bin" -lfmt -lre2 -lcrypto -lpthread

  corpus="$out/corpus/$t"
  seeds="$out/seeds/$t"
  mkdir -p "$corpus" "$seeds" "$out/artifacts/$t"
  for f in $(seed "$t"); do
    cp "$f" "$seeds/"
    # The game ships gameinfo.gi with CR LF line ends; seed both forms.
    case "$f" in *.gi) sed 's/$/\r/' "$f" > "$seeds/crlf_$(basename "$f")" ;; esac
  done

  log="$out/$t.log"
  echo "run $t for ${secs}s (log: $log)"
  if nice -n 19 "$bin" -max_total_time="$secs" -timeout=60 -report_slow_units=60 -rss_limit_mb=2048 -max_len=32768 \
      -print_final_stats=1 -artifact_prefix="$out/artifacts/$t/" "$corpus" "$seeds" >"$log" 2>&1; then
    echo "$t: ok, $(grep -o 'number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$') executions"
  else
    echo "$t: FAILED, see $log and $out/artifacts/$t/"
    grep -m3 -E 'ERROR|SUMMARY|deadly signal' "$log" || true
    status=1
  fi
done
exit $status
