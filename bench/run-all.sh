#!/bin/bash
# Every benchmark in one run, on the same warm files: make bench.
#   bench/run-all.sh <build dir>
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=${1:?usage: run-all.sh <build dir>}
cmake --build "$build" --target benches -j2 >/dev/null

echo "## Counting and range reading"
bash "$here/run-bench.sh" "$build"
echo
echo "## Search"
bash "$here/search-bench.sh" "$build"
echo
echo "## Row view, 100,000,000 rows"
QT_QPA_PLATFORM=offscreen "$build/bench_rowview"
echo
echo "## Analyze Log window, 1,000,000 rows"
QT_QPA_PLATFORM=offscreen "$build/bench_analyze"
echo
echo "## Whole-file analysis"
bash "$here/wholefile-bench.sh" "$build"
echo
echo "## Event log conversion"
bash "$here/evtx-bench.sh" "$build"
echo
echo "## About window, CPU while open"
if command -v xvfb-run >/dev/null; then
    xvfb-run -a "$build/bench_about" --seconds 20 2>/dev/null
else
    QT_QPA_PLATFORM=offscreen "$build/bench_about" --seconds 20
fi
echo
echo "## One line of 1 GiB"
bash "$here/longline-bench.sh" "$build"
echo
echo "## Compressed logs"
bash "$here/gzip-bench.sh" "$build"
echo
echo "## Following a growing log"
QT_QPA_PLATFORM=offscreen "$build/bench_follow" 2>/dev/null
echo
echo "## Log understanding: detection, the timeline's pass, Go to Time, Log Fields"
bash "$here/logformat-bench.sh" "$build"
echo
echo "## Several logs as one"
bash "$here/merge-bench.sh" "$build"
