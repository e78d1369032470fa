# Timing helpers the benchmark scripts share; source it.

# Seconds (three decimals) that a command takes, its output dropped.
seconds_of() {
    local start end
    start=$(date +%s%N)
    "$@" >/dev/null
    end=$(date +%s%N)
    awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f", (b - a) / 1e9 }'
}

# The best of three runs of a command, in seconds.
best_of_three() {
    local best=999999 t
    for _ in 1 2 3; do
        t=$(seconds_of "$@")
        best=$(awk -v a="$best" -v b="$t" 'BEGIN { print (b < a ? b : a) }')
    done
    echo "$best"
}

# The value of `key` in the "key value" lines of a benchmark program's output.
value() { awk -v k="$1" '$1 == k { print $2 }' <<<"$2"; }
