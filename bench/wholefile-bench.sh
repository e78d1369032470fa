#!/bin/bash
# Whole-file analysis against the standard tools on one warm 2 GiB access log: "List" on Status
# and on User Agent over every line, each in a fresh process with its peak memory, beside
# awk | sort | uniq -c on the same column (and goaccess, where it is installed, for the table
# only); memory per distinct value over a column of 1,000,000 distinct values; the Analyze window
# switched to the whole file until its first screen is painted.
#   bench/wholefile-bench.sh <build dir> [log file]
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=${1:?usage: wholefile-bench.sh <build dir> [log file]}
log=${2:-}
export QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR=${XDG_RUNTIME_DIR:-$(mktemp -d)}

cmake --build "$build" --target genlog bench_wholefile -j2 >/dev/null
if [ -z "$log" ]; then
    log="$here/data/access-2g.log"
    [ -f "$log" ] || "$build/genlog" "$here/data" 2G lf >/dev/null
fi
cat "$log" >/dev/null
cat "$log" >/dev/null

source "$here/timing.sh"

echo "load before: $(uptime | sed 's/.*load average: //')"
status_pipe=$(seconds_of sh -c "awk '{print \$9}' '$log' | LC_ALL=C sort | uniq -c")
status=$("$build/bench_wholefile" count "$log" 5 2>/dev/null)
agent_pipe=$(seconds_of sh -c "awk -F'\"' '{print \$6}' '$log' | LC_ALL=C sort | uniq -c")
agent=$("$build/bench_wholefile" count "$log" 8 2>/dev/null)
status_one=$("$build/bench_wholefile" count "$log" 5 --workers 1 2>/dev/null)
agent_one=$("$build/bench_wholefile" count "$log" 8 --workers 1 2>/dev/null)
echo "load after the counts: $(uptime | sed 's/.*load average: //')"

printf '\n| column | awk \\| sort \\| uniq -c | List, whole file | ratio | CPU | one worker | distinct | rows | peak memory |\n'
printf '|---|---|---|---|---|---|---|---|---|\n'
for name in Status "User Agent"; do
    if [ "$name" = Status ]; then r=$status; one=$status_one; pipe=$status_pipe; target=0.15;
    else r=$agent; one=$agent_one; pipe=$agent_pipe; target=0.30; fi
    awk -v n="$name" -v p="$pipe" -v s="$(value seconds "$r")" -v c="$(value cpu_seconds "$r")" \
        -v o="$(value seconds "$one")" -v d="$(value distinct "$r")" -v rows="$(value rows "$r")" \
        -v m="$(value peak_rss_kib "$r")" -v t="$target" \
        'BEGIN { printf "| %s | %.3f s | %.3f s | %.3fx (target <= %.2f) | %.3f s | %.3f s | %d | %d | %.1f MiB |\n", n, p, s, s / p, t, c, o, d, rows, m / 1024 }'
done

# GOACCESS=0 leaves it out (it takes minutes on the 2 GiB log).
if [ "${GOACCESS:-1}" != 0 ] && command -v goaccess >/dev/null; then
    report=$(mktemp --suffix=.json)
    timing=$(mktemp)
    /usr/bin/time -o "$timing" -f '%e %M' goaccess "$log" --log-format=COMBINED --no-progress \
        --no-parsing-spinner --no-global-config -o "$report" >/dev/null 2>&1
    timed=$(tail -1 "$timing")
    rm -f "$timing"
    rm -f "$report"
    echo
    awk -v t="$timed" 'BEGIN { split(t, f, " "); printf "goaccess FILE --log-format=COMBINED -o report.json: %.3f s, peak %.1f MiB (for the table only)\n", f[1], f[2] / 1024 }'
fi

distinct_log=$(mktemp --suffix=.log)
trap 'rm -f "$distinct_log"' EXIT
"$build/bench_wholefile" distinct "$distinct_log" 1000000 2>/dev/null
d=$("$build/bench_wholefile" count "$distinct_log" 0 2>/dev/null)
echo
awk -v base="$(value base_rss_kib "$d")" -v peak="$(value peak_rss_kib "$d")" \
    -v n="$(value distinct "$d")" -v units="$(value text_units "$d")" \
    -v table="$(value table_bytes "$d")" -v s="$(value seconds "$d")" '
BEGIN {
    extra = (peak - base) * 1024
    printf "1,000,000 distinct values: %d counted in %.3f s; peak memory above the start %.1f MiB, %.1f bytes per value\n", n, s, extra / 1048576, extra / n
    printf "  text: %.1f characters per value (%.1f bytes as read, %.1f as UTF-16); the rest: %.1f bytes per value (target <= 64)\n", units / n, units / n, 2 * units / n, (extra - 3 * units) / n
    printf "  the finished table: %.1f bytes per value, text included\n", table / n
}'

paint=$("$build/bench_wholefile" paint "$log" 2>/dev/null)
echo
awk -v s="$(value whole_file_first_paint_seconds "$paint")" -v l="$(value lines "$paint")" \
    'BEGIN { printf "Analyze window switched to the whole file (%d lines), first screen painted: %.1f ms (target <= 50 ms)\n", l, s * 1000 }'
