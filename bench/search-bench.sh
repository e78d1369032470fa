#!/bin/bash
# Search against grep on one warm log.
#   bench/search-bench.sh <build dir> [log file] [text...]
# Without a log file it takes the generated 2 GiB access log in bench/data/ (made by genlog when
# that is built, else by bench_search itself).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=${1:?usage: search-bench.sh <build dir> [log file] [text...]}
shift
log=${1:-}
[ $# -gt 0 ] && shift

cmake --build "$build" --target bench_search -j2 >/dev/null

if [ -z "$log" ]; then
    mkdir -p "$here/data"
    log=$(find -L "$here/data" -maxdepth 1 -type f -size +1G \( -name '*.log' -o -name '*.txt' \) \
              ! -iname '*utf16*' ! -iname '*crlf*' 2>/dev/null | sort | head -n 1)
    if [ -z "$log" ]; then
        log="$here/data/search-access-2g.log"
        echo "generating $log"
        "$build/bench_search" --generate "$log" 2048
    fi
fi

texts=("$@")
if [ ${#texts[@]} -eq 0 ]; then
    # Absent; found only when case is ignored; rare; a tenth of the lines; a fifth of them.
    texts=("zqxjkv" "api.html" "API.html" " 500 " "Googlebot")
fi

# grep runs in the UTF-8 locale the system has; the search upper-cases as English does.
export LC_ALL=C.UTF-8
"$build/bench_search" ${SEARCH_BENCH_OPTIONS:---runs 3 --utf8} "$log" "${texts[@]}"

# Each figure below in a fresh process, as a user meets it: one search through the main window,
# the last result painted, the results saved against grep -F writing the same lines, and the
# Analyze window with "List" on Status over about a million results.
cmake --build "$build" --target bench_results -j2 >/dev/null
wc_start=$(date +%s%N); wc -l "$log" >/dev/null; wc_end=$(date +%s%N)
wc_s=$(awk -v a="$wc_start" -v b="$wc_end" 'BEGIN { printf "%.6f", (b - a) / 1e9 }')
grep_c() {
    local start end
    # Captured, not sent to /dev/null: grep stops at the first match when it sees /dev/null.
    start=$(date +%s%N); : "$(grep -F -c -e "$1" "$log" || true)"; end=$(date +%s%N)
    awk -v a="$start" -v b="$end" 'BEGIN { printf "%.6f", (b - a) / 1e9 }'
}
echo
echo "fresh process each: wc -l $wc_s s"
printf '| text | matches | search | vs grep -F -c | vs wc -l | bytes/match | last result painted | save | grep -F > file | save ratio | Analyze open | List on Status |\n'
printf '|---|---|---|---|---|---|---|---|---|---|---|---|\n'
for text in "Googlebot" "" " 500 "; do
    extra=()
    [ "$text" = " 500 " ] && extra=(--analyze)
    out=$(QT_QPA_PLATFORM=offscreen "$build/bench_results" "${extra[@]}" "$log" "$text")
    v() { awk -v k="$1" '$1 == k { print $2 }' <<<"$out"; }
    g=$(grep_c "$text")
    awk -v t="\"$text\"" -v m="$(v matches)" -v s="$(v search_s)" -v g="$g" -v w="$wc_s" \
        -v b="$(v results_bytes_per_match)" -v p="$(v last_result_painted_ms)" \
        -v sv="$(v save_s)" -v gw="$(v grep_write_s)" -v ao="$(v analyze_open_s)" \
        -v ls="$(v list_status_s)" 'BEGIN {
        printf "| %s | %d | %.3f s | %.2fx | %.2fx | %.1f | %.2f ms | %.3f s | %.3f s | %.2fx | %s | %s |\n",
            t, m, s, s / g, s / w, b, p, sv, gw, sv / gw,
            ao == "" ? "-" : sprintf("%.3f s", ao), ls == "" ? "-" : sprintf("%.3f s", ls)
    }'
done
