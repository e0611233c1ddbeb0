#!/usr/bin/env bash
# Sizes and times of our PNG optimiser next to optipng -o2 and zopflipng on the same files.
#   bench/png_opt.sh [CORPORA_DIR]   (BUILD_DIR picks the build folder, default build/)
# Two corpora: screenshot-like images drawn with ImageMagick and saved by our own PNG writer
# (text on light and dark backgrounds, gradients, a photo-like plasma, a flat UI, a mix), and
# every PNG of CORPORA_DIR/png (default: the repository's testdata/corpora). Ours runs at its
# default level (Zopfli with one iteration up to a million pixels, the strongest general level
# beyond, as the re-compression worker does) and at level 0, in qm_core_png_opt_bench (a binary
# holding the optimiser alone, see bench/lib/png_shots.sh); zopflipng runs with one iteration as
# well (its default of 15 takes minutes).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-build}
corpora=$(cd "${1:-$root/testdata/corpora}" && pwd)
[ -d "$corpora/png" ] || { echo "no png/ in $corpora" >&2; exit 1; }
for t in optipng convert; do command -v $t >/dev/null || { echo "$t is needed" >&2; exit 1; }; done
have_zopflipng=0
command -v zopflipng >/dev/null && have_zopflipng=1

BUILD_DIR=$build "$root/scripts/build" qmtool qm_core_png_opt_bench >/dev/null 2>&1 ||
  { [ -x "$root/$build/bin/qmtool" ] && [ -x "$root/$build/bench/qm_core_png_opt_bench" ] &&
    echo "(build failed; using the binaries already built)" >&2; } ||
  { echo "qmtool or qm_core_png_opt_bench does not build" >&2; exit 1; }
qmtool=$root/$build/bin/qmtool
bench=$root/$build/bench/qm_core_png_opt_bench
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$tmp/shots" "$tmp/suite" "$tmp/out"

# --- the screenshot-like corpus --------------------------------------------------------------
. "$root/bench/lib/png_shots.sh"
make_png_shots "$tmp/shots" "$qmtool"
# --- the real-world corpus (decodable files only; our optimiser reports the rest) --------------
i=0
while IFS= read -r f; do
  i=$((i + 1)); cp "$f" "$tmp/suite/$i-$(basename "$f")"
done < <(find "$corpora/png" -name '*.png' | sort)

ms() { echo $(( ($2 - $1) / 1000000 )); }
run_corpus() {
  local dir=$1 label=$2
  local tot_in=0 tot_ours=0 tot_miniz=0 tot_opti=0 tot_zop=0 t_ours=0 t_miniz=0 t_opti=0 t_zop=0 n=0
  printf '\n== %s\n' "$label"
  [ "$label" = screenshots ] && printf '%-24s %9s %9s %7s %9s %7s %9s %7s %9s %7s\n' file input ours ms level0 ms optipng ms zopflipng ms
  for f in "$dir"/*.png; do
    local b; b=$(basename "$f")
    local in_size; in_size=$(stat -c %s "$f")
    # Files optipng cannot read (broken test images) are left out of every column.
    rm -f "$tmp/out/opti.png"
    local s e
    s=$(date +%s%N); optipng -quiet -o2 -out "$tmp/out/opti.png" "$f" >/dev/null 2>&1 || true; e=$(date +%s%N)
    [ -f "$tmp/out/opti.png" ] || continue
    local opti_ms; opti_ms=$(ms "$s" "$e")
    local opti_size; opti_size=$(stat -c %s "$tmp/out/opti.png")
    [ "$opti_size" -gt "$in_size" ] && opti_size=$in_size
    one() {  # our size at one level, or the input size when not smaller
      png_opt_bench "$bench" "$f" "$tmp/out/ours.png" "$1"
      if [ -f "$tmp/out/ours.png" ]; then stat -c %s "$tmp/out/ours.png"; else echo "$in_size"; fi
    }
    local level; level=$(png_worker_level "$f")
    s=$(date +%s%N); local ours; ours=$(one "$level"); e=$(date +%s%N); local ours_ms; ours_ms=$(ms "$s" "$e")
    s=$(date +%s%N); local miniz; miniz=$(one 0); e=$(date +%s%N); local miniz_ms; miniz_ms=$(ms "$s" "$e")
    local zop=0 zop_ms=0
    if [ $have_zopflipng = 1 ]; then
      rm -f "$tmp/out/zop.png"
      s=$(date +%s%N); zopflipng -y --iterations=1 "$f" "$tmp/out/zop.png" >/dev/null 2>&1 || true; e=$(date +%s%N)
      zop_ms=$(ms "$s" "$e")
      if [ -f "$tmp/out/zop.png" ]; then zop=$(stat -c %s "$tmp/out/zop.png"); else zop=$in_size; fi
      [ "$zop" -gt "$in_size" ] && zop=$in_size
    fi
    [ "$label" = screenshots ] && printf '%-24s %9d %9d %7d %9d %7d %9d %7d %9d %7d\n' "${b%.png}" "$in_size" "$ours" "$ours_ms" "$miniz" "$miniz_ms" "$opti_size" "$opti_ms" "$zop" "$zop_ms"
    n=$((n + 1))
    tot_in=$((tot_in + in_size)); tot_ours=$((tot_ours + ours)); tot_miniz=$((tot_miniz + miniz))
    tot_opti=$((tot_opti + opti_size)); tot_zop=$((tot_zop + zop))
    t_ours=$((t_ours + ours_ms)); t_miniz=$((t_miniz + miniz_ms)); t_opti=$((t_opti + opti_ms)); t_zop=$((t_zop + zop_ms))
  done
  printf '%d files, %d bytes in\n' "$n" "$tot_in"
  printf '%-22s %10s %9s %12s %12s\n' tool bytes ms 'size/optipng' 'time/optipng'
  row() { awk -v n="$1" -v b="$2" -v t="$3" -v ob="$tot_opti" -v ot="$t_opti" \
      'BEGIN{printf "%-22s %10d %9d %12.3f %12.2f\n", n, b, t, b/ob, (ot>0?t/ot:0)}'; }
  row "ours (default)" "$tot_ours" "$t_ours"
  row "ours (--level 0)" "$tot_miniz" "$t_miniz"
  row "optipng -o2" "$tot_opti" "$t_opti"
  [ $have_zopflipng = 1 ] && row "zopflipng (1 iter.)" "$tot_zop" "$t_zop"
  return 0
}
run_corpus "$tmp/shots" screenshots
run_corpus "$tmp/suite" "PngSuite and libpng test images"
