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
. "$root/bench/lib/sqlite_cli_times.sh"
for q in newest_page common_word two_words rare_prefix word_and_app common_word_all; do
  read -r real_med real_p95 cpu_med cpu_p95 mean_us < <(sqlite_cli_times "$db" "$QM_HISTORY_BENCH_DIR/queries.sql" "$q" "$runs")
  printf '%-18s %12s %12s %14s %14s %12s\n' "$q" "$real_med" "$real_p95" "$cpu_med" "$cpu_p95" "$mean_us"
done
