#!/bin/bash
# Message patterns: the grouping's accuracy on the generated styles, and the speed of grouping
# every line of generated logs of 30 kinds (1, 4 and 16 million lines, warm), on one worker and
# on every core, beside `wc -l` on the same log in the same run.
#   bench/patterns-bench.sh <build dir>     (PATTERN_MILLIONS="1 4" for other sizes)
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=${1:?usage: patterns-bench.sh <build dir>}
cmake --build "$build" --target bench_patterns -j2 >/dev/null
mkdir -p "$here/data"

source "$here/timing.sh"

echo "## Accuracy on the generated styles (2,000 lines each)"
"$build/bench_patterns" accuracy --lines 2000
echo
echo "## Accuracy on the generated styles (100,000 lines each)"
"$build/bench_patterns" accuracy --lines 100000
echo
echo "## Speed, 30 kinds"
echo "cores: $(nproc), load before: $(uptime | sed 's/.*load average: //')"
printf '\n| lines | size | `wc -l` | one worker | lines/s | ratio to `wc -l` | all workers | lines/s | ratio | patterns | peak memory |\n'
printf '|---|---|---|---|---|---|---|---|---|---|---|\n'
for millions in ${PATTERN_MILLIONS:-1 4 16}; do
    log="$here/data/patterns-30-${millions}m.log"
    [ -f "$log" ] || "$build/bench_patterns" write "$log" $((millions * 1000000))
    cat "$log" >/dev/null
    cat "$log" >/dev/null
    wc=$(best_of_three wc -l "$log")
    one=$("$build/bench_patterns" speed "$log" --workers 1 --runs 3)
    all=$("$build/bench_patterns" speed "$log" --runs 3)
    awk -v n="$(value lines "$one")" -v b="$(stat -c %s "$log")" -v w="$wc" \
        -v s1="$(value seconds "$one")" -v s="$(value seconds "$all")" \
        -v p="$(value patterns "$all")" -v m="$(value peak_rss_kib "$one")" \
        'BEGIN { printf "| %d | %.0f MB | %.3f s | %.3f s | %.0f | %.1fx | %.3f s | %.0f | %.1fx | %d | %.1f MiB |\n",
                 n, b / 1e6, w, s1, n / s1, s1 / w, s, n / s, s / w, p, m / 1024 }'
done
echo "load after: $(uptime | sed 's/.*load average: //')"
