#!/bin/bash
# Several logs as one: merging two interleaving 1 GiB logs beside counting both, a search of the
# merge beside the same search of the two logs one after the other, and a screen of the merge.
#   bench/merge-bench.sh <build dir> [log a] [log b]
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=${1:?usage: merge-bench.sh <build dir> [log a] [log b]}
a=${2:-$here/data/merge-a-1g.log}
b=${3:-$here/data/merge-b-1g.log}

cmake --build "$build" --target genapplog bench_merge -j2 >/dev/null
mkdir -p "$here/data"
[ -f "$a" ] || "$build/genapplog" "$a" 1G --seed 1 >/dev/null
[ -f "$b" ] || "$build/genapplog" "$b" 1G --seed 2 >/dev/null
cat "$a" "$b" >/dev/null

value() { awk -v k="$1" '$1 == k { print $2 }' <<<"$2"; }
echo "load before: $(uptime | sed 's/.*load average: //')"
r=$("$build/bench_merge" "$a" "$b" --runs 3)
printf '\n| what | measured | target |\n|---|---|---|\n'
printf '| merge / count of both (%s cores) | %s s / %s s = %sx | <= 2x |\n' "$(value cores "$r")" \
    "$(value merge_seconds "$r")" "$(value count_seconds "$r")" "$(value merge_ratio "$r")"
printf '| bytes kept per line | %s B | <= 8 B |\n' "$(value bytes_per_line "$r")"
printf '| search "%s": merged / apart | %s s / %s s = %sx (found %s / %s) | <= 1.2x |\n' \
    "$(value search_text "$r" | tr _ ' ')" "$(value search_merged_seconds "$r")" \
    "$(value search_apart_seconds "$r")" "$(value search_ratio "$r")" \
    "$(value search_found_merged "$r")" "$(value search_found "$r")"
printf '| a screen of rows at random places, median / max | %s / %s ms | < 50 ms |\n' \
    "$(value screen_rows_median_ms "$r")" "$(value screen_rows_max_ms "$r")"
printf '| peak memory | %s MiB | |\n' "$(value peak_mib "$r")"
echo "load after: $(uptime | sed 's/.*load average: //')"
