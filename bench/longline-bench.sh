#!/bin/bash
# One line of 1 GiB with no line break: opening it (count plus the first rows, as the window does)
# against wc -l, and a case-sensitive search against grep -F -c, in raw mode, UTF-8 and UTF-16,
# each figure in a fresh process with its peak resident memory.
#   bench/longline-bench.sh <build dir> [MiB]
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=${1:?usage: longline-bench.sh <build dir> [MiB]}
mib=${2:-1024}
data="$here/data/longline-$mib"

cmake --build "$build" --target bench_longline -j2 >/dev/null
if [ ! -f "$data/longline.txt" ] || [ ! -f "$data/longline-utf16.txt" ]; then
    mkdir -p "$data"
    echo "generating $data (one line of $mib MiB, UTF-8 and UTF-16)"
    "$build/bench_longline" --generate "$data" "$mib"
fi
cat "$data/longline.txt" "$data/longline-utf16.txt" >/dev/null # warm the page cache

seconds() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", (b - a) / 1e9 }'; }
timed() {
    local start end
    start=$(date +%s%N); "$@" >/dev/null || true; end=$(date +%s%N)
    seconds "$start" "$end"
}
field() { awk -v k="$1" '$1 == k { print $2 }'; }

echo "load: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores"
export LC_ALL=C.UTF-8
printf '| mode | file | wc -l | open | open / wc -l | peak RSS (open) | grep -F -c | search | search / grep | peak RSS (search) |\n'
printf '|---|---|---|---|---|---|---|---|---|---|\n'
for mode in raw utf8 utf16; do
    file="$data/longline.txt"
    [ "$mode" = utf16 ] && file="$data/longline-utf16.txt"
    wc_s=$(timed wc -l "$file")
    open=$("$build/bench_longline" "$file" "$mode")
    # grep reads no UTF-16: on that file it scans the same bytes for the ASCII text (no match).
    grep_s=$(timed grep -F -c -a "needle-here" "$file")
    search=$("$build/bench_longline" "$file" "$mode" --search "needle-here")
    awk -v m="$mode" -v f="$(basename "$file")" -v w="$wc_s" -v o="$(field open_s <<<"$open")" \
        -v orss="$(field peak_rss_kib <<<"$open")" -v g="$grep_s" \
        -v s="$(field search_s <<<"$search")" -v srss="$(field peak_rss_kib <<<"$search")" \
        -v n="$(field matches <<<"$search")" 'BEGIN {
            printf "| %s | %s | %.3f s | %.3f s | %.2f× | %.1f MB | %.3f s | %.3f s (%d found) | %.2f× | %.1f MB |\n",
                m, f, w, o, o / w, orss * 1024 / 1e6, g, s, n, s / g, srss * 1024 / 1e6
        }'
done
