#!/usr/bin/env bash
# Builds the fuzz targets with clang and sanitizers in their own folder and runs each one for a
# set time over a working corpus seeded from the committed corpus (one line seed per read mode),
# the event-log fixtures and a version block taken from a built program.
# Usage: fuzz.sh [build-folder] [seconds-per-target] [targets...]
# Inputs that fail are kept in <build-folder>/crashes/<target>/.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-build-fuzz}
seconds=${2:-60}
shift $(($# < 2 ? $# : 2))
if [ $# -gt 0 ]; then targets=("$@"); else targets=(lines regex evtx version gzip); fi
case $build in /*) ;; *) build=$root/$build ;; esac

CC=clang CXX=clang++ cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DRILLVIEW_FUZZ=ON >/dev/null
if ! cmake --build "$build" --target fuzzers -j 2 >"$build/build.log" 2>&1; then
  tail -n 40 "$build/build.log" >&2
  exit 1
fi

seed_corpus() {
  local target=$1 corpus=$build/corpus/$1
  mkdir -p "$corpus"
  cp -n "$root/tests/fixtures/fuzz/$target/"* "$corpus/" 2>/dev/null || true
  case $target in
  evtx)
    # The header and first chunk of each fixture; libFuzzer cuts longer inputs anyway.
    for f in "$root"/tests/fixtures/evtx/*.evtx; do
      [ -e "$corpus/seed-$(basename "$f")" ] || head -c 69632 "$f" >"$corpus/seed-$(basename "$f")"
    done
    ;;
  version)
    objcopy -O binary --only-section=.rillview_version "$build/fuzz/fuzz_version" \
      "$corpus/seed-block"
    ;;
  esac
}

max_len_for() {
  case $1 in
  evtx) echo 70000 ;;
  *) echo 4096 ;;
  esac
}

# Leaks inside libevtx, which fuzz_evtx compares our reader with, are listed there; ours are
# still reported. On some damaged records libevtx asks for gigabytes: as on a real system, the
# allocation fails and it gives up on the event, instead of the run stopping there.
export LSAN_OPTIONS=suppressions=$root/tests/oracle/lsan.supp:print_suppressions=0${LSAN_OPTIONS:+:$LSAN_OPTIONS}
export ASAN_OPTIONS=allocator_may_return_null=1:max_allocation_size_mb=1024${ASAN_OPTIONS:+:$ASAN_OPTIONS}

status=0
for target in "${targets[@]}"; do
  seed_corpus "$target"
  mkdir -p "$build/crashes/$target"
  echo "== fuzz_$target for ${seconds}s"
  if ! "$build/fuzz/fuzz_$target" -max_total_time="$seconds" -max_len="$(max_len_for "$target")" \
    -timeout=30 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$build/crashes/$target/" "$build/corpus/$target" \
    2>"$build/fuzz_$target.log"; then
    status=1
    echo "fuzz_$target failed; the input is in $build/crashes/$target/" >&2
  fi
  grep -E '^#[0-9]+[[:space:]]+DONE|^stat::number_of_executed_units' "$build/fuzz_$target.log" || \
    tail -n 30 "$build/fuzz_$target.log"
done
exit $status
