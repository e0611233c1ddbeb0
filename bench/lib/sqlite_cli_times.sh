# Times one history query through the sqlite3 command-line tool: its block of queries.sql (a
# "-- name" line, the parameter lines, the statement) run RUNS times in one session with the
# tool's timer on. Sourced by bench/history_search.sh and bench/peers.sh.
#   sqlite_cli_times DB QUERIES_SQL NAME RUNS
# prints: real_med_ms real_p95_ms cpu_med_us cpu_p95_us mean_us
# (the timer reads wall time to the millisecond and CPU time, user plus system, to the microsecond)

sqlite_cli_times() {
  local db=$1 queries=$2 name=$3 runs=$4 tmp
  tmp=$(mktemp -d)
  awk -v want="$name" '/^-- /{on = ($2 == want); next} on' "$queries" > "$tmp/q.sql"
  {
    echo ".output /dev/null"
    echo ".timer on"
    for _ in $(seq "$runs"); do cat "$tmp/q.sql"; done
  } > "$tmp/run.sql"
  local start end
  start=$(date +%s%N)
  sqlite3 "$db" < "$tmp/run.sql" > "$tmp/times.txt"
  end=$(date +%s%N)
  awk -v mean=$(( (end - start) / 1000 / runs )) '
    /^Run Time/ { n++; real[n] = $4 * 1000; cpu[n] = ($6 + $8) * 1000000 }
    function pick(a, k,   i, j, t) {  # the k-th smallest of a[1..n]
      for (i = 1; i <= n; i++) s[i] = a[i]
      for (i = 2; i <= n; i++) { t = s[i]; for (j = i - 1; j >= 1 && s[j] > t; j--) s[j + 1] = s[j]; s[j + 1] = t }
      return s[k]
    }
    END {
      med = int(n / 2) + 1; p95 = int(n * 95 / 100) + 1; if (p95 > n) p95 = n
      printf "%s %s %d %d %d\n", pick(real, med), pick(real, p95), pick(cpu, med), pick(cpu, p95), mean
    }' "$tmp/times.txt"
  rm -rf "$tmp"
}
