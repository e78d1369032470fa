#!/bin/bash
# Event-log conversion to the event CSV, on the same warm files: our reader on one worker and on
# every core, libevtx through the stand-in the program used before (now the tests' oracle), and
# `evtxexport -f xml` from libevtx-utils. Two inputs: the sample logs converted one after another
# in one process, and one large log joined from their chunks (bench/data, made by genevtx).
#   bench/evtx-bench.sh <build dir> [samples folder] [large log size, default 1G]
# The samples default to ../shared/fixtures/evtx beside the checkout, else tests/fixtures/evtx.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=${1:?usage: evtx-bench.sh <build dir> [samples folder] [size]}
samples=${2:-}
size=${3:-1G}
if [ -z "$samples" ]; then
    samples="$here/../../shared/fixtures/evtx"
    [ -d "$samples" ] || samples="$here/../tests/fixtures/evtx"
fi
samples=$(cd "$samples" && pwd)

cmake --build "$build" --target bench_evtx genevtx -j2 >/dev/null

# evtxexport comes with libevtx-utils, for this comparison only.
if ! command -v evtxexport >/dev/null; then
    if [ "$(id -u)" -eq 0 ]; then
        apt-get install -y -qq --no-install-recommends libevtx-utils >/dev/null
    elif sudo -n true 2>/dev/null; then
        sudo apt-get install -y -qq --no-install-recommends libevtx-utils >/dev/null
    else
        echo "evtxexport is missing: sudo apt-get install libevtx-utils" >&2
    fi
fi

# evtxexport stops at the first event it cannot read, so the large log is joined from the samples
# it reads whole.
large="$here/data/evtx-$size.evtx"
if [ ! -f "$large" ]; then
    mkdir -p "$here/data"
    readable=()
    for f in "$samples"/*.evtx; do
        if ! command -v evtxexport >/dev/null || evtxexport -f xml "$f" >/dev/null 2>&1; then
            readable+=("$f")
        fi
    done
    "$build/genevtx" "$large" "$size" "${readable[@]}"
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

value() { awk -v k="$1" '$1 == k { print $2 }' "$2"; }

# bench_evtx for one reader; its figures go to $work/<label>.txt, its CSV files to $work/<label>/.
run_reader() {
    local label=$1
    shift
    "$build/bench_evtx" "$@" --out "$work/$label" >"$work/$label.txt"
}

# The lines of two sets of CSV files that differ.
differing_lines() {
    local a=$1 b=$2 count=0 f
    for f in "$a"/*.csv; do
        count=$((count + $(diff "$f" "$b/$(basename "$f")" | grep -c '^<' || true)))
    done
    echo "$count"
}

measure() {
    local title=$1
    shift
    local files=("$@")
    cat "${files[@]}" >/dev/null # warm
    cat "${files[@]}" >/dev/null
    rm -rf "$work"/one "$work"/all "$work"/libevtx "$work"/faithful
    run_reader one --threads 1 "${files[@]}"
    run_reader all --threads 0 "${files[@]}"
    run_reader faithful --reader ours-as-libevtx --threads 0 "${files[@]}"
    run_reader libevtx --reader libevtx "${files[@]}"
    local export_s="" export_events=""
    if command -v evtxexport >/dev/null; then
        local start end f
        start=$(date +%s%N)
        for f in "${files[@]}"; do
            evtxexport -f xml "$f" >"$work/export.xml" 2>/dev/null || true
            export_events=$((${export_events:-0} + $(grep -c '^<Event ' "$work/export.xml" || true)))
        done
        end=$(date +%s%N)
        export_s=$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f", (b - a) / 1e9 }')
    fi
    local bytes
    bytes=$(cat "${files[@]}" | wc -c)
    echo "### $title"
    echo
    printf "%d file(s), %.1f MB, %d events; load average at start: %s\n\n" "${#files[@]}" \
        "$(awk -v b="$bytes" 'BEGIN { print b / 1e6 }')" "$(value events "$work/one.txt")" \
        "$(cut -d' ' -f1 /proc/loadavg)"
    echo "| reader | time | events/s | ratio | peak RssAnon | target |"
    echo "|---|---|---|---|---|---|"
    local one_s
    one_s=$(value seconds "$work/one.txt")
    row() {
        local name=$1 file=$2 target=$3
        awk -v n="$name" -v s="$(value seconds "$file")" -v e="$(value events "$file")" \
            -v one="$one_s" -v m="$(value rss_anon_peak_kib "$file")" -v t="$target" \
            'BEGIN { printf "| %s | %.3f s | %.0f | %.2fx one worker | %.1f MB | %s |\n", n, s, e / s, one / s, m / 1024, t }'
    }
    row "ours, one worker" "$work/one.txt" ">= 30,000 events/s"
    row "ours, every core ($(nproc))" "$work/all.txt" ">= 1.5x one worker; < 64 MB for 1 GB"
    row "libevtx stand-in (before)" "$work/libevtx.txt" ""
    if [ -n "$export_s" ]; then
        awk -v s="$export_s" -v e="$(value events "$work/one.txt")" -v one="$one_s" -v x="$export_events" \
            'BEGIN { printf "| evtxexport -f xml (%d events) | %.3f s | %.0f | %.2fx one worker | | |\n", x, s, e / s, one / s }'
    fi
    echo
    local same_cores same_faithful departures
    same_cores=$(differing_lines "$work/one" "$work/all")
    same_faithful=$(differing_lines "$work/faithful" "$work/libevtx")
    departures=$(differing_lines "$work/one" "$work/libevtx")
    echo "Output (lines of the event CSV that differ): one worker and every core $same_cores;" \
        "ours with libevtx's faults and libevtx $same_faithful (events libevtx cannot read);" \
        "ours and libevtx $departures (those, and events libevtx writes wrongly)."
    echo
}

measure "The samples, one after another" "$samples"/*.evtx
measure "One large log ($size)" "$large"
