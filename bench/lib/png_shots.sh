# Screenshot-like PNG files for the optimiser's benchmarks: drawn with ImageMagick, then saved by
# our own PNG writer as a capture would be (text on light and dark backgrounds, gradients, a
# photo-like plasma, a flat UI, a mix, a small dialog). Sourced by bench/png_opt.sh and
# bench/peers.sh, with the two helpers that run our optimiser on a file.
#   make_png_shots OUT_DIR QMTOOL [NAME...]     (no names: every image)
#   png_worker_level FILE                       the re-compression worker's level for FILE
#   png_opt_bench BENCH FILE OUT LEVEL          FILE optimised at LEVEL into OUT (none when not smaller)

# The re-compression worker's choice: Zopfli with one iteration (level 1) when the file's IHDR
# gives at most a million pixels, the strongest general level (0) otherwise or without an IHDR.
png_worker_level() {
  local ihdr w h
  ihdr=$(od -An -c -j12 -N4 "$1" | tr -d ' ')
  [ "$ihdr" = IHDR ] || { echo 0; return; }
  read -r w h < <(od -An -tu1 -j16 -N8 "$1" | awk '{ print $1 * 16777216 + $2 * 65536 + $3 * 256 + $4, $5 * 16777216 + $6 * 65536 + $7 * 256 + $8 }')
  echo $(( w * h <= 1000000 ? 1 : 0 ))
}

# Our optimiser in qm_core_png_opt_bench, a binary holding it alone (file in, file out, as qmtool
# png-opt does it): timed next to a peer tool's process, the comparison is then not one of
# start-ups (qmtool links some 190 shared libraries, ~60 ms a call).
png_opt_bench() {
  rm -f "$3"
  QM_PNG_OPT_BENCH_FILE=$2 QM_PNG_OPT_BENCH_OUT=$3 QM_PNG_OPT_BENCH_LEVEL=$4 "$1" >/dev/null 2>&1 || true
}

make_png_shots() {
  local out=$1 qmtool=$2
  shift 2
  local want=" $* " root tmp
  root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
  tmp=$(mktemp -d)
  mkdir -p "$out"
  # ImageMagick reads percent escapes in annotations: double them.
  local text code
  text=$(head -c 6000 /usr/share/common-licenses/GPL-3 | sed 's/%/%%/g')
  code=$(head -c 5000 "$root/core/png_opt/png_opt.cpp" | sed 's/%/%%/g')
  gen() {
    local name=$1
    shift
    [ "$want" = "  " ] || [[ "$want" == *" $name "* ]] || return 0
    convert "$@" "$tmp/gen.png" && "$qmtool" image convert "$tmp/gen.png" "$out/$name.png"
  }
  gen text-light-1280x800 -size 1280x800 xc:white -font DejaVu-Sans -pointsize 13 -fill '#202020' -annotate +20+24 "$text"
  gen code-dark-1920x1080 -size 1920x1080 xc:'#1e1e1e' -font DejaVu-Sans-Mono -pointsize 14 -fill '#d4d4d4' \
    -annotate +30+30 "$code" -fill '#569cd6' -annotate +900+30 "$code"
  gen gradient-1280x720 -size 1280x720 gradient:'#3a7bd5'-'#00d2ff'
  gen photo-800x600 -seed 7 -size 800x600 plasma:fractal -blur 0x1
  gen ui-1366x768 -size 1366x768 xc:'#f2f2f5' -fill '#282c34' -draw 'rectangle 0,0 1366,32' \
    -fill '#e1e4eb' -draw 'rectangle 0,32 240,768' -fill '#0078d7' -draw 'roundrectangle 300,100 460,136 6,6' \
    -fill white -draw 'roundrectangle 300,160 1300,700 8,8' -font DejaVu-Sans -pointsize 12 -fill '#333' -annotate +320+190 "$text"
  gen mixed-1600x900 -size 1600x900 xc:white \( -seed 3 -size 700x500 plasma:fractal \) -geometry +850+200 -composite \
    -font DejaVu-Sans -pointsize 12 -fill black -annotate +20+20 "$text"
  gen small-dialog-420x260 -size 420x260 xc:'#fafafa' -fill '#0078d7' -draw 'rectangle 0,0 420,28' \
    -font DejaVu-Sans -pointsize 12 -fill black -annotate +16+60 'Save changes to the document before closing?'
  rm -rf "$tmp"
}
