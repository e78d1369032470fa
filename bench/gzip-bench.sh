#!/bin/bash
# Compressed logs against the standard tools, on one warm log compressed with gzip -6 and zstd.
#   bench/gzip-bench.sh <build dir> [log file]
# Without a log file it uses (and first generates, with genlog) bench/data/access-2g.log. The
# compressed copies are kept beside it (log.gz, log.zst) and made again when the log is newer.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=${1:?usage: gzip-bench.sh <build dir> [log file]}
log=${2:-}

cmake --build "$build" --target genlog bench_gzip -j2 >/dev/null

if [ -z "$log" ]; then
    log="$here/data/access-2g.log"
    if [ ! -f "$log" ]; then
        echo "generating $log"
        "$build/genlog" "$here/data" 2G lf >/dev/null
    fi
fi
gz="$log.gz"
zst="$log.zst"
if [ ! -f "$gz" ] || [ "$log" -nt "$gz" ]; then
    echo "compressing $log with gzip -6"
    gzip -6 -c "$log" >"$gz"
fi
if [ ! -f "$zst" ] || [ "$log" -nt "$zst" ]; then
    echo "compressing $log with zstd -3"
    zstd -q -3 -f -o "$zst" "$log"
fi
out_dir=$(dirname "$log")
unpacked="$out_dir/unpacked-by-rillview.log"
by_zstd="$out_dir/unpacked-by-zstd.log"
trap 'rm -f "$unpacked" "$by_zstd"' EXIT

cat "$gz" "$zst" >/dev/null
cat "$gz" "$zst" >/dev/null

seconds() {
    local start end
    start=$(date +%s%N)
    "$@" >/dev/null
    end=$(date +%s%N)
    awk -v a="$start" -v b="$end" 'BEGIN { printf "%.6f", (b - a) / 1e9 }'
}
best() {
    local best="" t
    for _ in 1 2 3; do
        t=$(seconds "$@")
        if [ -z "$best" ] || awk -v t="$t" -v b="$best" 'BEGIN { exit !(t < b) }'; then
            best=$t
        fi
    done
    echo "$best"
}
count_lines() { gzip -dc "$gz" | wc -l; }
zgrep_count() { zgrep -F -c -e Googlebot "$gz" || true; }
zstd_unpack() { rm -f "$by_zstd"; sync; zstd -q -dc "$zst" >"$by_zstd"; }
rillview_unpack() {
    rm -f "$unpacked"; sync
    QT_QPA_PLATFORM=offscreen "$build/bench_gzip" --unpack "$zst" "$unpacked"
}

echo "load average at the start: $(cut -d' ' -f1-3 /proc/loadavg)"
gzip_wc_s=$(best count_lines)
zgrep_s=$(best zgrep_count)
zgrep_matches=$(zgrep_count)
results=$(QT_QPA_PLATFORM=offscreen "$build/bench_gzip" "$gz" Googlebot)
zstd_s=$(best zstd_unpack)
unpack_s=$(best rillview_unpack)
cmp -s "$unpacked" "$log" || { echo "the unpacked log differs from the log"; exit 1; }
echo "load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"

value() { awk -v k="$1" '$1 == k { print $2 }' <<<"$results"; }
awk -v gw="$gzip_wc_s" -v zg="$zgrep_s" -v zgm="$zgrep_matches" -v zs="$zstd_s" -v un="$unpack_s" \
    -v open="$(value open_s)" -v lines="$(value lines)" -v text="$(value text_bytes)" \
    -v points="$(value access_points)" -v ib="$(value index_bytes)" \
    -v ibm="$(value index_bytes_per_mib)" -v last="$(value last_screen_painted_ms)" \
    -v med="$(value any_screen_painted_median_ms)" -v max="$(value any_screen_painted_max_ms)" \
    -v search="$(value search_s)" -v matches="$(value matches)" -v rss="$(value rss_peak_kib)" \
    -v gzsize="$(stat -c %s "$gz")" -v zstsize="$(stat -c %s "$zst")" '
BEGIN {
    printf "log: %s (%.2f GB of text, %d lines; gzip -6 %.0f MB, zstd -3 %.0f MB)\n\n", ARGV[1], text / 1e9, lines, gzsize / 1e6, zstsize / 1e6
    printf "| measure | Rillview | standard tool | ratio | target |\n|---|---|---|---|---|\n"
    printf "| open .gz (count, access points, first screen) | %.3f s | gzip -dc \\| wc -l %.3f s | %.2fx | <= 1.0x |\n", open, gw, open / gw
    printf "| search \"Googlebot\" (%d matches) | %.3f s | zgrep -F -c %.3f s (%d) | %.2fx | <= 1.0x |\n", matches, search, zg, zgm, search / zg
    printf "| last screen painted | %.1f ms | | | <= 50 ms |\n", last
    printf "| any screen painted (20 places), median / max | %.1f / %.1f ms | | | <= 50 ms |\n", med, max
    printf "| access points | %d, %.0f bytes in all | | %.0f bytes per MiB of text | <= 2048 |\n", points, ib, ibm
    printf "| unpack .zst to a file | %.3f s | zstd -dc > file %.3f s | %.2fx | |\n", un, zs, un / zs
    printf "| peak RSS of the window | %.1f MB | | | |\n", rss / 1024
    if (matches != zgm) { print "the search and zgrep disagree"; exit 1 }
}' "$log"
