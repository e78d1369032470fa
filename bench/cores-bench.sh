#!/bin/bash
# Every core against the machine's limit: Rillview's count, search and regex beside the scan-limit
# probe (bench_scanlimit) and the standard tools, on two cores (taskset) and on all, in one run.
#   bench/cores-bench.sh <build dir> [log file] [runs]
# Without a log file it uses (and first generates) bench/data/access-1g.log. Prints a Markdown
# table: each figure with its ratio to the probe at the same number of cores, and the tools'.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=${1:?usage: cores-bench.sh <build dir> [log file] [runs]}
log=${2:-}
runs=${3:-3}
cmake --build "$build" --target genlog bench_scanlimit bench_cores -j2 >/dev/null
if [ -z "$log" ]; then
    log="$here/data/access-1g.log"
    [ -f "$log" ] || "$build/genlog" "$here/data" 1G lf >/dev/null
fi
cat "$log" >/dev/null

all=$(nproc)
two="0,1"
echo "machine: $(nproc --all) cores, this process may use $all; load average at the start: $(cut -d' ' -f1-3 /proc/loadavg); log $(stat -c %s "$log") bytes"
echo

best() { # best wall seconds of $runs runs of the command
    local best="" start end t
    for _ in $(seq "$runs"); do
        start=$(date +%s%N)
        "$@" >/dev/null 2>&1 || true
        end=$(date +%s%N)
        t=$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.6f", (b - a) / 1e9 }')
        if [ -z "$best" ] || awk -v t="$t" -v b="$best" 'BEGIN { exit !(t < b) }'; then best=$t; fi
    done
    echo "$best"
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f×", a / b }'; }

patterns=(
    'FATALXYZ' 'login|logo|static' '[0-9]{1,3}\.[0-9]{1,3}\.[0-9]{1,3}\.[0-9]{1,3}'
    '" (4|5)[0-9][0-9] ' '.*items\?id=[0-9]+7 ' 'Safari/537\.36"$'
    'zqxjkv' 'Checkout|Download|Archive' '^10\.[0-9]{1,3}\.[0-9]{1,3}\.[0-9]{1,3} '
    '" (4|5)\d\d ' '.*Firefox/1[0-9]+' 'HTTP/1\.[01]"' 'GET /.*?\.php'
)
declare -A grepcount
for p in "${patterns[@]}"; do
    grepcount[$p]=$(LC_ALL=C grep -a -P -c -e "$p" "$log" || true)
done

for cores in 2 "$all"; do
    if [ "$cores" = 2 ]; then pin=(taskset -c "$two"); else pin=(); fi
    probe=$("${pin[@]}" "$build/bench_scanlimit" --runs "$runs" "$log" "$cores" | awk '{ print $3 }')
    wc_s=$(best "${pin[@]}" wc -l "$log")
    echo "### $cores cores (load average now $(cut -d' ' -f1 /proc/loadavg))"
    echo
    echo "| work | Rillview | ÷ probe | standard tools |"
    echo "|---|---|---|---|"
    echo "| scan-limit probe, $cores threads | $probe s | 1.00× | \`wc -l\` $wc_s s |"
    out=$("${pin[@]}" "$build/bench_cores" --runs "$runs" "$log" count \
        search zqxjkv cs search zqxjkv ci search "" cs)
    read -r raw utf8 rare rareci empty < <(awk '$1 != "cores" { printf "%s ", $2 } END { print "" }' <<<"$out")
    grep_s=$(LC_ALL=C best "${pin[@]}" grep -F -c zqxjkv "$log")
    rg_s=$(best "${pin[@]}" rg -c zqxjkv "$log")
    ug_s=$(best "${pin[@]}" ugrep -c zqxjkv "$log")
    echo "| count, raw | $raw s | $(ratio "$raw" "$probe") | \`wc -l\` $(ratio "$raw" "$wc_s") |"
    echo "| count, UTF-8 | $utf8 s | $(ratio "$utf8" "$probe") | |"
    echo "| search a rare word, case-sensitive | $rare s | $(ratio "$rare" "$probe") | \`grep -F -c\` $grep_s s, \`rg -c\` $rg_s s, \`ugrep -c\` $ug_s s |"
    echo "| search a rare word, any case | $rareci s | $(ratio "$rareci" "$probe") | |"
    echo "| empty search, every line a result | $empty s | $(ratio "$empty" "$probe") | $(ratio "$empty" "$wc_s") \`wc -l\` |"
    echo
    echo "| pattern | Rillview | \`rg -c\` | ratio to rg | ÷ probe | count | grep -P's count |"
    echo "|---|---|---|---|---|---|---|"
    for p in "${patterns[@]}"; do
        read -r s n < <("${pin[@]}" "$build/bench_cores" --runs "$runs" "$log" regex "$p" |
            awk '$1 == "regex" { print $2, $3 }')
        r=$(best "${pin[@]}" rg -c -e "$p" "$log")
        echo "| \`$p\` | $s s | $r s | $(ratio "$s" "$r") | $(ratio "$s" "$probe") | $n | ${grepcount[$p]} |"
    done
    echo
done

# One thread: the empty search against wc -l.
empty1=$(taskset -c 0 "$build/bench_cores" --runs "$runs" "$log" search "" cs | awk '$1 == "search" { print $2 }')
wc1=$(best taskset -c 0 wc -l "$log")
echo "One thread: empty search $empty1 s, \`wc -l\` $wc1 s: $(ratio "$empty1" "$wc1")"
echo

# A cold open: the file's pages dropped from the cache before each, beside dd of the same file.
drop() { dd if="$log" iflag=nocache count=0 status=none; }
drop; start=$(date +%s%N); dd if="$log" of=/dev/null bs=1M status=none; end=$(date +%s%N)
dd_s=$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f", (b - a) / 1e9 }')
drop; cold=$("$build/bench_cores" --runs 1 "$log" count | awk '$1 == "count_raw" { print $2 }')
echo "Cold: \`dd bs=1M\` $dd_s s, Rillview's raw count $cold s: $(ratio "$cold" "$dd_s") (load average $(cut -d' ' -f1 /proc/loadavg))"
