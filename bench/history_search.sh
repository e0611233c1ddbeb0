#!/usr/bin/env bash
# Search latency of the history store over 100,000 items with recognised text, next to the same
# statements with the same parameters run by the sqlite3 command-line tool on the same index,
# and the time of rescans of 10,000 files.
#   bench/history_search.sh            (BUILD_DIR picks the build folder, default build/)
# The stores live in QM_HISTORY_BENCH_DIR (default /tmp/qm-history-bench) and are filled once.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-build}
export QM_HISTORY_BENCH_DIR=${QM_HISTORY_BENCH_DIR:-/tmp/qm-history-bench}
runs=${RUNS:-300}
command -v sqlite3 >/dev/null || { echo "sqlite3 (the command-line tool) is needed" >&2; exit 1; }

BUILD_DIR=$build "$root/scripts/build" qm_history_bench >/dev/null
echo "== the store (Google Benchmark; median_us and p95_us per search)"
"$root/$build/bench/qm_history_bench" --benchmark_counters_tabular=true 2> >(grep -v secure-delete >&2)

db=$QM_HISTORY_BENCH_DIR/store100k/.quillmark/index.sqlite
echo
echo "== sqlite3 $(sqlite3 --version | cut -d' ' -f1), same statements, $runs runs each"
echo "   (its timer reads wall time to the millisecond and CPU time to the microsecond)"
printf '%-18s %12s %12s %14s %14s %12s\n' query real_med_ms real_p95_ms cpu_med_us cpu_p95_us mean_us
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
# One block per query in queries.sql: a "-- name" line, the parameter lines, the statement.
awk -v dir="$tmp" '/^-- /{name=$2; next} {print > (dir "/" name ".sql")}' "$QM_HISTORY_BENCH_DIR/queries.sql"
for q in newest_page common_word two_words rare_prefix word_and_app common_word_all; do
  {
    echo ".output /dev/null"
    echo ".timer on"
    for _ in $(seq "$runs"); do cat "$tmp/$q.sql"; done
  } > "$tmp/run.sql"
  start=$(date +%s%N)
  sqlite3 "$db" < "$tmp/run.sql" > "$tmp/times.txt"
  end=$(date +%s%N)
  mean_us=$(( (end - start) / 1000 / runs ))
  real=$(awk '/^Run Time/{print $4*1000}' "$tmp/times.txt" | sort -n)
  cpu=$(awk '/^Run Time/{print ($6+$8)*1000000}' "$tmp/times.txt" | sort -n)
  n=$(echo "$real" | wc -l)
  pick() { echo "$1" | sed -n "$2p"; }
  med=$(( n / 2 + 1 )); p95=$(( n * 95 / 100 + 1 ))
  printf '%-18s %12s %12s %14s %14s %12s\n' "$q" "$(pick "$real" $med)" "$(pick "$real" $p95)" \
    "$(pick "$cpu" $med)" "$(pick "$cpu" $p95)" "$mean_us"
done
