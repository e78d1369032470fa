#!/bin/bash
# Line counting and range reading against wc -l on one warm 2 GiB access log.
#   bench/run-bench.sh <build dir> [log file]
# Without a log file it uses (and first generates, with genlog) bench/data/access-2g.log.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=${1:?usage: run-bench.sh <build dir> [log file]}
log=${2:-}

cmake --build "$build" --target genlog bench_read -j2 >/dev/null

if [ -z "$log" ]; then
    log="$here/data/access-2g.log"
    if [ ! -f "$log" ]; then
        echo "generating $log"
        "$build/genlog" "$here/data" 2G lf >/dev/null
    fi
fi

# Warm the page cache so that every contestant reads from memory.
cat "$log" >/dev/null
cat "$log" >/dev/null

best_seconds() {
    local best="" start end t
    for _ in 1 2 3; do
        start=$(date +%s%N)
        "$@" >/dev/null
        end=$(date +%s%N)
        t=$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.6f", (b - a) / 1e9 }')
        if [ -z "$best" ] || awk -v t="$t" -v b="$best" 'BEGIN { exit !(t < b) }'; then
            best=$t
        fi
    done
    echo "$best"
}

wc_s=$(best_seconds wc -l "$log")
wc_lines=$(wc -l <"$log")
results=$("$build/bench_read" --runs 3 "$log")

value() { awk -v k="$1" '$1 == k { print $2 }' <<<"$results"; }

awk -v wc="$wc_s" -v wcl="$wc_lines" \
    -v size="$(value file_bytes)" \
    -v raw="$(value raw_count_s)" -v rawl="$(value raw_lines)" \
    -v utf="$(value utf8_count_s)" -v utfl="$(value utf8_lines)" \
    -v rawcp="$(value raw_checkpoints)" \
    -v rs1="$(value raw_last_screen_checkpoints_s)" -v rs0="$(value raw_last_screen_first_byte_s)" \
    -v us1="$(value utf8_last_screen_checkpoints_s)" -v us0="$(value utf8_last_screen_first_byte_s)" \
    -v rss="$(value rss_peak_kib)" \
    -v rawp="$(value raw_count_with_progress_s)" -v utfp="$(value utf8_count_with_progress_s)" '
BEGIN {
    gb = size / 1e9
    printf "log: %s (%.2f GB, wc -l %d lines)\n\n", ARGV[1], gb, wcl
    printf "| measure | time | throughput | ratio |\n|---|---|---|---|\n"
    printf "| wc -l | %.3f s | %.2f GB/s | 1.00x wc -l |\n", wc, gb / wc
    printf "| count, raw (%d lines) | %.3f s | %.2f GB/s | %.2fx wc -l (target <= 1.00) |\n", rawl, raw, gb / raw, raw / wc
    printf "| count, UTF-8 (%d lines) | %.3f s | %.2f GB/s | %.2fx raw (target <= 2.00) |\n", utfl, utf, gb / utf, utf / raw
    printf "| count, raw, with progress and cancel | %.3f s | | %+.1f%% (target <= +2%%) |\n", rawp, (rawp / raw - 1) * 100
    printf "| count, UTF-8, with progress and cancel | %.3f s | | %+.1f%% (target <= +2%%) |\n", utfp, (utfp / utf - 1) * 100
    printf "| last 40 rows, raw, checkpoints | %.3f ms | | |\n", rs1 * 1000
    printf "| last 40 rows, raw, from the first byte | %.3f ms | | %.0fx slower |\n", rs0 * 1000, rs0 / rs1
    printf "| last 40 rows, UTF-8, checkpoints | %.3f ms | | |\n", us1 * 1000
    printf "| last 40 rows, UTF-8, from the first byte | %.3f ms | | %.0fx slower |\n", us0 * 1000, us0 / us1
    printf "| peak RSS of bench_read | %.1f MB | | %d checkpoints (%.0f bytes) |\n", rss / 1024, rawcp, rawcp * 24
    if (rawl != wcl + 0 && rawl != wcl + 1) { print "raw line count disagrees with wc -l"; exit 1 }
}' "$log"
