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
if [ $# -gt 0 ]; then targets=("$@"); else targets=(lines regex evtx version gzip follow); fi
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
    # fuzz_evtx takes the first chunk alone (it writes the file header): the records of each
    # fixture's first chunk that fit in an input, and of each whole file kept in the corpus.
    for f in "$root"/tests/fixtures/evtx/*.evtx "$corpus"/*; do
      local seed=$corpus/chunk-$(basename "$f")
      [ "$(head -c 7 "$f")" = ElfFile ] && [ "$(stat -c %s "$f")" -gt 4096 ] || continue
      [ -e "$seed" ] || dd if="$f" of="$seed" iflag=skip_bytes,count_bytes skip=4096 \
        count="$(max_len_for evtx)" status=none
    done
    ;;
  version)
    objcopy -O binary --only-section=.rillview_version "$build/fuzz/fuzz_version" \
      "$corpus/seed-block"
    ;;
  esac
}

# Near the largest input that still reaches new code: a chunk's header and tables and a few
# records for fuzz_evtx, a few lines for the others.
max_len_for() {
  case $1 in
  evtx) echo 4096 ;;
  *) echo 4096 ;;
  esac
}

# Flags of one target alone; none at present. (fuzz_evtx compares with libevtx, which loses memory
# on damaged inputs, on one input in eight only: the heap scans after those inputs cost little, and
# with leak checks off its lost memory took the run past 200 MB within a minute.)
extra_flags_for() {
  case $1 in
  *) ;;
  esac
}

# Leaks inside libevtx, which fuzz_evtx compares our reader with, are listed there; ours are
# still reported. On some damaged records libevtx asks for gigabytes: as on a real system, the
# allocation fails and it gives up on the event, instead of the run stopping there.
export LSAN_OPTIONS=suppressions=$root/tests/oracle/lsan.supp:print_suppressions=0${LSAN_OPTIONS:+:$LSAN_OPTIONS}
# A quarantine of 8 MB rather than the default 256 MB keeps a run's memory under 200 MB; freed
# memory still waits there for several thousand inputs before it is reused. Free pages go back to
# the system, so a run's peak is not the sum of every size's busiest moment.
export ASAN_OPTIONS=allocator_may_return_null=1:max_allocation_size_mb=1024:quarantine_size_mb=8:allocator_release_to_os_interval_ms=100${ASAN_OPTIONS:+:$ASAN_OPTIONS}

# ASan options of one target alone. The allocation stacks ASan records pile up over a long run:
# fuzz_regex compiles a new pattern for each input and went past 200 MB within two minutes, and
# fuzz_evtx past 250 MB in five. fuzz_regex records none; fuzz_evtx keeps three frames, enough for
# the libevtx leak suppressions, which name the function that allocates. Replaying a failing input
# under make asan gives the full report.
asan_options_for() {
  case $1 in
  regex) echo "$ASAN_OPTIONS:malloc_context_size=0" ;;
  evtx) echo "$ASAN_OPTIONS:malloc_context_size=3" ;;
  *) echo "$ASAN_OPTIONS" ;;
  esac
}

TIMEFORMAT='stat::cpu_seconds: user %U system %S'

run_target() {
  local target=$1
  if ! { time ASAN_OPTIONS=$(asan_options_for "$target") "$build/fuzz/fuzz_$target" -max_total_time="$seconds" -max_len="$(max_len_for "$target")" \
    -timeout=30 -rss_limit_mb=2048 -print_final_stats=1 -entropic_scale_per_exec_time=1 \
    $(extra_flags_for "$target") -artifact_prefix="$build/crashes/$target/" \
    "$build/corpus/$target" 2>"$build/fuzz_$target.log"; } 2>>"$build/fuzz_$target.log"; then
    echo "fuzz_$target failed; the input is in $build/crashes/$target/" >&2
    return 1
  fi
}

# FUZZ_JOBS targets run at once (default 1), each on its own core.
jobs=${FUZZ_JOBS:-1}
status=0
pids=()
for target in "${targets[@]}"; do
  seed_corpus "$target"
  mkdir -p "$build/crashes/$target"
  echo "== fuzz_$target for ${seconds}s"
  run_target "$target" &
  pids+=($!)
  if [ ${#pids[@]} -ge "$jobs" ]; then
    wait "${pids[0]}" || status=1
    pids=("${pids[@]:1}")
  fi
done
for pid in "${pids[@]}"; do wait "$pid" || status=1; done
for target in "${targets[@]}"; do
  echo "== fuzz_$target"
  grep -E '^#[0-9]+[[:space:]]+DONE|^stat::(number_of_executed_units|average_exec_per_sec|peak_rss_mb|cpu_seconds)' \
    "$build/fuzz_$target.log" || tail -n 30 "$build/fuzz_$target.log"
done
exit $status
