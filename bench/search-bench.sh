#!/bin/bash
# Search against grep on one warm log.
#   bench/search-bench.sh <build dir> [log file] [text...]
# Without a log file it takes the generated 2 GiB access log in bench/data/ (made by genlog when
# that is built, else by bench_search itself).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=${1:?usage: search-bench.sh <build dir> [log file] [text...]}
shift
log=${1:-}
[ $# -gt 0 ] && shift

cmake --build "$build" --target bench_search -j2 >/dev/null

if [ -z "$log" ]; then
    mkdir -p "$here/data"
    log=$(find "$here/data" -maxdepth 1 -type f -size +1G \( -name '*.log' -o -name '*.txt' \) \
              ! -iname '*utf16*' ! -iname '*crlf*' 2>/dev/null | sort | head -n 1)
    if [ -z "$log" ]; then
        log="$here/data/search-access-2g.log"
        echo "generating $log"
        "$build/bench_search" --generate "$log" 2048
    fi
fi

texts=("$@")
if [ ${#texts[@]} -eq 0 ]; then
    # Absent; found only when case is ignored; rare; a tenth of the lines; a fifth of them.
    texts=("zqxjkv" "api.html" "API.html" " 500 " "Googlebot")
fi

# grep runs in the UTF-8 locale the system has; the search upper-cases as English does.
export LC_ALL=C.UTF-8
"$build/bench_search" ${SEARCH_BENCH_OPTIONS:---runs 3 --utf8} "$log" "${texts[@]}"
