#!/bin/bash
# Log understanding against the standard tools, side by side on the same warm files: format
# detection; the timeline's pass (the time index) beside wc -l, both on one core; Go to Time on
# a log of 100,000,000 lines; "List" on the Log Fields column Level over every line beside
# awk | sort | uniq -c on the same column.
#   bench/logformat-bench.sh <build dir> [app log] [access log] [many-lines log]
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=${1:?usage: logformat-bench.sh <build dir> [app log] [access log] [many-lines log]}
app=${2:-$here/data/app-2g.log}
access=${3:-$here/data/access-2g.log}
many=${4:-$here/data/short-100m.log}

cmake --build "$build" --target genlog genapplog bench_logformat -j2 >/dev/null
mkdir -p "$here/data"
[ -f "$app" ] || "$build/genapplog" "$app" 2G >/dev/null
[ -f "$access" ] || "$build/genlog" "$here/data" 2G lf >/dev/null
[ -f "$many" ] || "$build/genapplog" "$many" 0 --short --lines 100000000 >/dev/null

seconds_of() {
    local start end
    start=$(date +%s%N)
    "$@" >/dev/null
    end=$(date +%s%N)
    awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f", (b - a) / 1e9 }'
}
best_of() { # best of three runs
    local best=999999 t
    for _ in 1 2 3; do
        t=$(seconds_of "$@")
        best=$(awk -v a="$best" -v b="$t" 'BEGIN { print (b < a ? b : a) }')
    done
    echo "$best"
}
value() { awk -v k="$1" '$1 == k { print $2 }' <<<"$2"; }
warm() { cat "$1" >/dev/null; cat "$1" >/dev/null; }

echo "load before: $(uptime | sed 's/.*load average: //')"
printf '\n| log | size | detection, median / max | target |\n|---|---|---|---|\n'
for log in "$app" "$access" "$many"; do
    warm "$log"
    d=$("$build/bench_logformat" detect "$log" --runs 20 2>/dev/null)
    printf '| %s | %s | %s / %s ms (%s) | < 50 ms |\n' "$(basename "$log")" \
        "$(du -h "$log" | cut -f1)" "$(value detect_median_ms "$d")" "$(value detect_max_ms "$d")" \
        "$(value format "$d" | tr _ ' ')"
done

printf '\n| log | `wc -l`, one core | timeline pass, one core | ratio | lines | kept | per line | target |\n'
printf '|---|---|---|---|---|---|---|---|\n'
for log in "$app" "$access"; do
    warm "$log"
    wc=$(best_of taskset -c 0 wc -l "$log")
    t=$(taskset -c 0 "$build/bench_logformat" timeline "$log" --runs 3 2>/dev/null)
    awk -v n="$(basename "$log")" -v w="$wc" -v s="$(value seconds "$t")" \
        -v l="$(value lines "$t")" -v b="$(value index_bytes "$t")" \
        -v p="$(value bytes_per_line "$t")" \
        'BEGIN { printf "| %s | %.3f s | %.3f s | %.2fx | %d | %.1f KiB | %.5f B | <= 1.5x, <= 8 B |\n", n, w, s, s / w, l, b / 1024, p }'
done

warm "$many"
g=$("$build/bench_logformat" gototime "$many" --calls 50 2>/dev/null)
printf '\n| Go to Time | lines | index pass | calls (found) | median | slowest | target |\n|---|---|---|---|---|---|---|\n'
printf '| %s | %s | %s s | %s (%s) | %s ms | %s ms | <= 20 ms |\n' "$(basename "$many")" \
    "$(value lines "$g")" "$(value index_seconds "$g")" "$(value calls "$g")" \
    "$(value found "$g")" "$(value median_ms "$g")" "$(value max_ms "$g")"

warm "$app"
pipe=$(seconds_of sh -c "awk '{print \$3}' '$app' | LC_ALL=C sort | uniq -c")
c=$("$build/bench_logformat" count "$app" 1 2>/dev/null)
one=$("$build/bench_logformat" count "$app" 1 --workers 1 2>/dev/null)
printf '\n| column | `awk \\| sort \\| uniq -c` | List, whole file | ratio | CPU | one worker | distinct | rows | target |\n'
printf '|---|---|---|---|---|---|---|---|---|\n'
awk -v p="$pipe" -v s="$(value seconds "$c")" -v cpu="$(value cpu_seconds "$c")" \
    -v o="$(value seconds "$one")" -v d="$(value distinct "$c")" -v r="$(value rows "$c")" \
    'BEGIN { printf "| Level (Log Fields) | %.3f s | %.3f s | %.3fx | %.3f s | %.3f s | %d | %d | <= 0.15x |\n", p, s, s / p, cpu, o, d, r }'
echo
echo "load after: $(uptime | sed 's/.*load average: //'); cores: $(nproc)"
