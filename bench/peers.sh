#!/usr/bin/env bash
# Our libraries next to the tool a user would otherwise reach for, measured side by side in one
# run on this machine. Prints one line per figure on stdout,
#   NAME ratio=R
# where R is ours divided by the peer's (or by the limit), and the figures behind each line with
# the goal it meets or misses on stderr.
#   bench/peers.sh [--quick] [SECTION...]
# Sections: history (sqlite3 on the same 100,000-item index), stitch (limits of pushes and
# memory), png (optipng -o2, zopflipng), ocr (tesseract IMG stdout), capture (import -window
# root). --quick runs fewer repetitions on fewer and smaller inputs, a few minutes in all.
# BUILD_DIR picks the build folder (default build/); QM_HISTORY_BENCH_DIR keeps the history index
# between runs (default /tmp/qm-history-bench; filling it takes a minute or two once).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-build}
quick=0
sections=()
for a in "$@"; do
  case "$a" in
    --quick) quick=1 ;;
    history | stitch | png | ocr | capture) sections+=("$a") ;;
    *) echo "usage: bench/peers.sh [--quick] [history|stitch|png|ocr|capture]..." >&2; exit 2 ;;
  esac
done
[ ${#sections[@]} -gt 0 ] || sections=(history stitch png ocr capture)
for t in sqlite3 optipng zopflipng tesseract convert import Xvfb; do
  command -v $t >/dev/null || { echo "$t is needed (scripts/install-deps)" >&2; exit 1; }
done

BUILD_DIR=$build "$root/scripts/build" quillmark qmtool qm_history_bench qm_stitch_bench qm_core_png_opt_bench >/dev/null
bin=$root/$build/bin
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
misses=()

note() { echo "$*" >&2; }
# figure NAME OURS THEIRS GOAL: prints the line; GOAL is "<=X" or ">=X" on the ratio.
figure() {
  local name=$1 ours=$2 theirs=$3 goal=$4 r ok
  r=$(awk -v a="$ours" -v b="$theirs" 'BEGIN { printf "%.3f", (b > 0 ? a / b : 0) }')
  ok=$(awk -v r="$r" -v g="${goal:2}" -v op="${goal:0:2}" 'BEGIN { print ((op == "<=" ? r <= g : r >= g) ? "met" : "MISSED") }')
  echo "$name ratio=$r"
  note "  $name: $ours / $theirs = $r (goal $goal: $ok)"
  [ "$ok" = met ] || misses+=("$name")
}
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
now_ns() { date +%s%N; }

# --- history search against the sqlite3 tool, CPU time per query ---------------------------------
run_history() {
  local runs=$(( quick ? 100 : 300 ))
  export QM_HISTORY_BENCH_DIR=${QM_HISTORY_BENCH_DIR:-/tmp/qm-history-bench}
  note "== history: search CPU time against sqlite3 $(sqlite3 --version | cut -d' ' -f1) running the same statements, $runs runs each"
  QM_HISTORY_BENCH_RUNS=$runs "$root/$build/bench/qm_history_bench" --benchmark_filter=BM_Search \
    --benchmark_format=csv 2>/dev/null > "$tmp/history.csv"
  . "$root/bench/lib/sqlite_cli_times.sh"
  local db=$QM_HISTORY_BENCH_DIR/store100k/.quillmark/index.sqlite q ours_med ours_p95 real_med real_p95 cli_med cli_p95 mean
  for q in newest_page common_word two_words rare_prefix word_and_app common_word_all; do
    read -r ours_med ours_p95 < <(awk -F, -v q="\"$q\"" '
      NR == 1 { for (i = 1; i <= NF; i++) { gsub(/"/, "", $i); col[$i] = i }; next }
      $col["label"] == q { print $col["cpu_median_us"], $col["cpu_p95_us"] }' "$tmp/history.csv")
    read -r real_med real_p95 cli_med cli_p95 mean < <(sqlite_cli_times "$db" "$QM_HISTORY_BENCH_DIR/queries.sql" "$q" "$runs")
    figure "history.$q.median" "$ours_med" "$cli_med" "<=1.3"
    figure "history.$q.p95" "$ours_p95" "$cli_p95" "<=1.3"
  done
}

# --- the stitcher against its limits ---------------------------------------------------------------
run_stitch() {
  note "== stitch: 1920 x 1080 frames scrolled by 300 rows; the worst of the exact, relaxed and near-uniform pages"
  note "   (the longest push in processor time: the stitcher works on one thread, and a busy machine's"
  note "   waits for a core are not the push's)"
  "$root/$build/bench/qm_stitch_bench" --benchmark_filter='Path|Page' --benchmark_format=csv 2>/dev/null > "$tmp/stitch.csv"
  local rows k mean max
  for rows in 5000 15000 30000; do
    k=$((rows / 1000))k
    read -r mean max < <(awk -F, -v rows="/$rows/" '
      NR == 1 { for (i = 1; i <= NF; i++) { gsub(/"/, "", $i); col[$i] = i }; next }
      index($1, rows) { r = $col["pushes_per_s"]; if (!n++ || r < low) low = r; s = $col["slowest_push_cpu_ms"]; if (s > high) high = s }
      END { printf "%.2f %.2f\n", 1000 / low, high }' "$tmp/stitch.csv")
    figure "stitch.mean_push_ms_$k" "$mean" "33.33" "<=1"
    figure "stitch.max_push_ms_$k" "$max" "50" "<=1"
  done
  local peak image
  read -r peak image < <(awk -F, '
    NR == 1 { for (i = 1; i <= NF; i++) { gsub(/"/, "", $i); col[$i] = i }; next }
    index($1, "/30000/") { r = $col["peak_MiB"] / $col["image_MiB"]; if (r > worst) { worst = r; p = $col["peak_MiB"]; m = $col["image_MiB"] } }
    END { printf "%.1f %.1f\n", p, m }' "$tmp/stitch.csv")
  note "  (peak resident MiB over the finished image's MiB, 30,000-row pages)"
  figure stitch.peak_memory "$peak" "$image" "<=1.2"
}

# --- the PNG optimiser against optipng -o2 and zopflipng ------------------------------------------
# Ours runs in qm_core_png_opt_bench (png_opt_bench in bench/lib/png_shots.sh), so that the
# comparison with optipng's process is not one of start-ups. Each file is timed in turns with
# optipng, the median of the rounds taken per file; the time figure is the sum over the files.
run_png() {
  . "$root/bench/lib/png_shots.sh"
  local names=() rounds=$(( quick ? 3 : 5 ))
  [ $quick = 1 ] && names=(small-dialog-420x260 text-light-1280x800 ui-1366x768)
  make_png_shots "$tmp/shots" "$bin/qmtool" "${names[@]}"
  note "== png: $(ls "$tmp/shots" | wc -l) screenshots; ours at the default level (as the re-compression worker picks it) against optipng -o2, median of $rounds rounds each, and at --level 15 against zopflipng"
  local f s e level ours=0 ours_ms=0 opti=0 opti_ms=0 top=0 zop=0 om qm bench=$root/$build/bench/qm_core_png_opt_bench
  size() { if [ -f "$1" ]; then stat -c %s "$1"; else stat -c %s "$2"; fi; }  # the input when not smaller
  for f in "$tmp"/shots/*.png; do
    level=$(png_worker_level "$f")
    : > "$tmp/o.ms"; : > "$tmp/q.ms"
    for _ in $(seq "$rounds"); do
      rm -f "$tmp"/o.png
      s=$(now_ns); optipng -quiet -o2 -out "$tmp/o.png" "$f" >/dev/null 2>&1; e=$(now_ns)
      echo $(( (e - s) / 1000000 )) >> "$tmp/o.ms"
      s=$(now_ns); png_opt_bench "$bench" "$f" "$tmp/q.png" "$level"; e=$(now_ns)
      echo $(( (e - s) / 1000000 )) >> "$tmp/q.ms"
    done
    om=$(median < "$tmp/o.ms"); qm=$(median < "$tmp/q.ms")
    note "  $(basename "$f" .png): ours $(size "$tmp/q.png" "$f") bytes $qm ms, optipng $(size "$tmp/o.png" "$f") bytes $om ms"
    opti_ms=$((opti_ms + om)); opti=$((opti + $(size "$tmp/o.png" "$f")))
    ours_ms=$((ours_ms + qm)); ours=$((ours + $(size "$tmp/q.png" "$f")))
    png_opt_bench "$bench" "$f" "$tmp/t.png" 15
    top=$((top + $(size "$tmp/t.png" "$f")))
    rm -f "$tmp"/z.png
    zopflipng -y "$f" "$tmp/z.png" >/dev/null 2>&1
    zop=$((zop + $(size "$tmp/z.png" "$f")))
  done
  figure png_opt.size "$ours" "$opti" "<=1"
  figure png_opt.time "$ours_ms" "$opti_ms" "<=1"
  figure png_opt.max_level_size "$top" "$zop" "<=1"
}

# --- text recognition against the tesseract command line --------------------------------------------
# Word accuracy: the words of the text an image was drawn from that the output holds (as a
# multiset, surrounding punctuation ignored), over all the words of that text.
word_hits() {  # REFERENCE OUTPUT -> "found total"
  awk 'function norm(w) { gsub(/^[("'"'"'\[]+|[.,;:!?)"'"'"'\]]+$/, "", w); return w }
    FNR == 1 { file++ }
    { for (i = 1; i <= NF; i++) { w = norm($i); if (w == "") continue; if (file == 1) { want[w]++; total++ } else have[w]++ } }
    END { for (w in want) found += (have[w] < want[w] ? have[w] : want[w]); printf "%d %d\n", found, total }' "$1" "$2"
}
run_ocr() {
  local runs=$(( quick ? 3 : 7 )) d=$tmp/ocr
  mkdir -p "$d"
  printf '%s\n' 'root@host:~# ls -la /var/log' 'total 2048' 'drwxr-xr-x 12 root root 4096 Dec 16 08:49 apt' \
    '-rw-r--r-- 1 root root 51234 Dec 16 08:50 syslog' 'root@host:~# grep error syslog | wc -l' '42' \
    'root@host:~# make -j8 install' 'compiling sources into objects' > "$d/term.txt"
  printf '%s\n' 'Save changes to the document before closing?' 'Your changes will be lost if you do not save them.' \
    'Save   Discard   Cancel' > "$d/dialog.txt"
  head -c 1500 /usr/share/common-licenses/GPL-3 | tail -c 1200 > "$d/doc.txt"
  esc() { sed 's/%/%%/g' "$1"; }
  convert -size 900x220 xc:black -font DejaVu-Sans-Mono -pointsize 12 -fill '#d0d0d0' -annotate +10+18 "$(esc "$d/term.txt")" "$d/term-small.png"
  convert -size 1400x400 xc:black -font DejaVu-Sans-Mono -pointsize 20 -fill '#e0e0e0' -annotate +14+30 "$(esc "$d/term.txt")" "$d/term-large.png"
  convert -size 520x200 xc:'#f0f0f0' -fill '#2b579a' -draw 'rectangle 0,0 520,30' -font DejaVu-Sans -pointsize 13 \
    -fill black -annotate +20+70 "$(esc "$d/dialog.txt")" "$d/dialog.png"
  convert -size 1200x700 xc:white -font DejaVu-Serif -pointsize 16 -fill black -annotate +40+50 "$(esc "$d/doc.txt")" "$d/doc.png"
  note "== ocr: quillmark ocr --file against tesseract IMG stdout, median wall time of $runs runs each, taken in turns"
  local img ref ours_ms=0 tess_ms=0 ours_hit=0 tess_hit=0 total=0 s e found n
  for img in term-small term-large dialog doc; do
    ref=$d/${img%-*}.txt
    : > "$d/ours.ms"; : > "$d/tess.ms"
    for _ in $(seq "$runs"); do
      # A failed run leaves its text empty, so its words count as missed.
      s=$(now_ns); "$bin/quillmark" ocr --file "$d/$img.png" > "$d/ours.txt" 2>"$d/ours.err" || note "  quillmark failed: $(tail -1 "$d/ours.err")"; e=$(now_ns)
      echo $(( (e - s) / 1000000 )) >> "$d/ours.ms"
      s=$(now_ns); tesseract "$d/$img.png" stdout > "$d/tess.txt" 2>/dev/null || note "  tesseract failed"; e=$(now_ns)
      echo $(( (e - s) / 1000000 )) >> "$d/tess.ms"
    done
    ours_ms=$((ours_ms + $(median < "$d/ours.ms"))); tess_ms=$((tess_ms + $(median < "$d/tess.ms")))
    read -r found n < <(word_hits "$ref" "$d/ours.txt"); ours_hit=$((ours_hit + found)); total=$((total + n))
    read -r found n < <(word_hits "$ref" "$d/tess.txt"); tess_hit=$((tess_hit + found))
    note "  $img: ours $(median < "$d/ours.ms") ms, tesseract $(median < "$d/tess.ms") ms"
  done
  note "  words found: ours $ours_hit, tesseract $tess_hit, of $total"
  figure ocr.time "$ours_ms" "$tess_ms" "<=1"
  figure ocr.word_accuracy "$ours_hit" "$tess_hit" ">=1"
}

# --- the screen capture against import -window root ------------------------------------------------
run_capture() {
  local runs=$(( quick ? 5 : 9 ))
  note "== capture: quillmark full --out against import -window root on a 1920 x 1080 Xvfb, median of $runs"
  export bin tmp runs
  read -r ours theirs < <(env -u DISPLAY "$root/scripts/xvfb-run" --screen 1920x1080x24 bash -c '
    med() { sort -n | awk "{ v[NR] = \$1 } END { print v[int((NR + 1) / 2)] }"; }
    for _ in $(seq "$runs"); do
      s=$(date +%s%N); "$bin/quillmark" full --out "$tmp/ours.png" >/dev/null 2>&1; e=$(date +%s%N)
      echo $(( (e - s) / 1000000 )) >> "$tmp/cap-ours.ms"
      s=$(date +%s%N); import -window root "$tmp/theirs.png" >/dev/null 2>&1; e=$(date +%s%N)
      echo $(( (e - s) / 1000000 )) >> "$tmp/cap-theirs.ms"
    done
    test -s "$tmp/ours.png" && test -s "$tmp/theirs.png"
    echo "$(med < "$tmp/cap-ours.ms") $(med < "$tmp/cap-theirs.ms")"')
  figure capture.full_1080p "$ours" "$theirs" "<=0.5"
}

for s in "${sections[@]}"; do "run_$s"; done
if [ ${#misses[@]} -eq 0 ]; then note "every goal met"; else note "goals missed: ${misses[*]}"; fi
