#!/bin/bash
# Event-log conversion to the event CSV, on the same warm files: our reader pinned to one core
# and to two, libevtx through the stand-in the program used before (now the tests' oracle), and
# `evtxexport -f xml` from libevtx-utils, both on the one core. Two inputs: the sample logs
# converted one after another in one process, and one large log joined from their chunks
# (bench/data, made by genevtx).
#   bench/evtx-bench.sh <build dir> [samples folder] [large log size, default 1G]
# The samples default to shared/fixtures/evtx beside the checkout (beside the main checkout for a
# worktree), else tests/fixtures/evtx.
# EVTX_CORES="a,b" names the two cores (the first alone is the one core); by default the last two.
# Every output goes to /dev/shm where there is one, so that no run waits on the disk.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=${1:?usage: evtx-bench.sh <build dir> [samples folder] [size]}
samples=${2:-}
size=${3:-1G}
if [ -z "$samples" ]; then
    samples="$here/../../shared/fixtures/evtx"
    if [ ! -d "$samples" ]; then
        common=$(git -C "$here" rev-parse --path-format=absolute --git-common-dir 2>/dev/null || true)
        samples="$common/../../shared/fixtures/evtx"
    fi
    [ -d "$samples" ] || samples="$here/../tests/fixtures/evtx"
fi
samples=$(cd "$samples" && pwd)

cores=${EVTX_CORES:-$(($(nproc) - 2)),$(($(nproc) - 1))}
[ "$(nproc)" -ge 2 ] || cores=0,0
one=${cores%%,*}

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

if [ -d /dev/shm ]; then work=$(mktemp -d -p /dev/shm); else work=$(mktemp -d); fi
trap 'rm -rf "$work"' EXIT
export TMPDIR=$work

value() { awk -v k="$1" '$1 == k { print $2 }' "$2"; }
load() { cut -d' ' -f1 /proc/loadavg; }

# bench_evtx for one reader on `cores`; its figures go to $work/<label>.txt, its CSV files to
# $work/<label>/.
run_reader() {
    local label=$1 on=$2
    shift 2
    taskset -c "$on" "$build/bench_evtx" "$@" --out "$work/$label" >"$work/$label.txt"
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
    rm -rf "$work"/one "$work"/two "$work"/libevtx "$work"/faithful
    local load_start
    load_start=$(load)
    run_reader one "$one" --threads 1 "${files[@]}"
    run_reader two "$cores" --threads 0 "${files[@]}"
    run_reader libevtx "$one" --reader libevtx "${files[@]}"
    local export_s="" export_cpu="" export_events=""
    if command -v evtxexport >/dev/null; then
        local f times
        export_s=0 export_cpu=0 export_events=0
        for f in "${files[@]}"; do
            times=$( { TIMEFORMAT='%R %U %S'; time taskset -c "$one" evtxexport -f xml "$f" \
                >"$work/export.xml" 2>/dev/null || true; } 2>&1 )
            export_s=$(awk -v a="$export_s" -v t="$times" 'BEGIN { split(t, x, " "); print a + x[1] }')
            export_cpu=$(awk -v a="$export_cpu" -v t="$times" 'BEGIN { split(t, x, " "); print a + x[2] + x[3] }')
            export_events=$((export_events + $(grep -c '^<Event ' "$work/export.xml" || true)))
        done
        rm -f "$work/export.xml"
    fi
    local load_end
    load_end=$(load)
    run_reader faithful "$cores" --reader ours-as-libevtx --threads 0 "${files[@]}"
    local bytes events
    bytes=$(cat "${files[@]}" | wc -c)
    events=$(value events "$work/one.txt")
    echo "### $title"
    echo
    printf "%d file(s), %.1f MB, %d events; %d cores on this machine, one core: %s, two: %s; load average %s at the start, %s after evtxexport\n\n" \
        "${#files[@]}" "$(awk -v b="$bytes" 'BEGIN { print b / 1e6 }')" "$events" "$(nproc)" \
        "$one" "$cores" "$load_start" "$load_end"
    echo "| reader | cores | time | CPU time | events/s | × evtxexport | × libevtx | peak RssAnon | target |"
    echo "|---|---|---|---|---|---|---|---|---|"
    local export_rate=0 libevtx_rate one_rate
    [ -n "$export_s" ] && export_rate=$(awk -v e="$events" -v s="$export_s" 'BEGIN { print e / s }')
    libevtx_rate=$(awk -v e="$events" -v s="$(value seconds "$work/libevtx.txt")" 'BEGIN { print e / s }')
    one_rate=$(awk -v e="$events" -v s="$(value seconds "$work/one.txt")" 'BEGIN { print e / s }')
    row() {
        local name=$1 file=$2 on=$3 target=$4
        awk -v n="$name" -v c="$on" -v s="$(value seconds "$file")" -v u="$(value cpu_seconds "$file")" \
            -v e="$events" -v x="$export_rate" -v l="$libevtx_rate" -v o="$one_rate" \
            -v m="$(value rss_anon_peak_kib "$file")" -v t="$target" \
            'BEGIN { r = e / s; q = (x > 0) ? sprintf("%.1f×", r / x) : ""
                     printf "| %s | %s | %.3f s | %.3f s | %.0f | %s | %.1f× | %.1f MB | %s |\n", n, c, s, u, r, q, r / l, m / 1024, t }'
    }
    row "ours, one core" "$work/one.txt" 1 "≥ 30× evtxexport"
    row "ours, two cores ($(awk -v a="$(value seconds "$work/one.txt")" -v b="$(value seconds "$work/two.txt")" 'BEGIN { printf "%.2f× one core", a / b }'))" \
        "$work/two.txt" 2 "≥ 1.8× one core; flat memory"
    row "libevtx stand-in (before)" "$work/libevtx.txt" 1 ""
    if [ -n "$export_s" ]; then
        awk -v s="$export_s" -v u="$export_cpu" -v e="$events" -v x="$export_events" -v l="$libevtx_rate" \
            'BEGIN { printf "| evtxexport -f xml (%d events) | 1 | %.3f s | %.3f s | %.0f | 1.0× | %.1f× | | |\n", x, s, u, e / s, e / s / l }'
    fi
    echo
    local same_cores same_faithful departures
    same_cores=$(differing_lines "$work/one" "$work/two")
    same_faithful=$(differing_lines "$work/faithful" "$work/libevtx")
    departures=$(differing_lines "$work/one" "$work/libevtx")
    echo "Output (lines of the event CSV that differ): one core and two $same_cores;" \
        "ours with libevtx's faults and libevtx $same_faithful (events libevtx cannot read);" \
        "ours and libevtx $departures (those, and events libevtx writes wrongly)."
    echo
    rm -rf "$work"/one "$work"/two "$work"/libevtx "$work"/faithful
}

measure "The samples, one after another" "$samples"/*.evtx
measure "One large log ($size)" "$large"
