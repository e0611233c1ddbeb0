#!/usr/bin/env bash
# The background re-compression of saved PNGs next to `optipng -o2` on the same files: total
# size, CPU time, and a check that every re-compressed file decodes to the same pixels.
#   bench/recompress_vs_optipng.sh [FOLDER]   (PNGs of FOLDER; default: screenshot-like images
#                                              drawn with ImageMagick; BUILD_DIR picks the build)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-build}
for t in optipng convert compare; do command -v $t >/dev/null || { echo "$t is needed" >&2; exit 1; }; done
BUILD_DIR=$build "$root/scripts/build" qmtool >/dev/null
qmtool=$root/$build/bin/qmtool
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$tmp/src" "$tmp/ours" "$tmp/optipng"

if [ $# -ge 1 ]; then
  cp "$1"/*.png "$tmp/src/"
else
  text=$(head -c 6000 /usr/share/common-licenses/GPL-3 | sed 's/%/%%/g')
  convert -size 1280x800 xc:white -font DejaVu-Sans -pointsize 13 -fill '#202020' -annotate +20+24 "$text" "$tmp/src/text.png"
  convert -size 1920x1080 xc:'#1e1e1e' -font DejaVu-Sans-Mono -pointsize 14 -fill '#d4d4d4' -annotate +30+30 "$text" "$tmp/src/dark.png"
  convert -size 1366x768 xc:'#f2f2f5' -fill '#282c34' -draw 'rectangle 0,0 1366,32' -fill '#0078d7' \
    -draw 'roundrectangle 300,100 460,136 6,6' -font DejaVu-Sans -pointsize 12 -fill '#333' -annotate +320+190 "$text" "$tmp/src/ui.png"
  convert -seed 7 -size 800x600 plasma:fractal -blur 0x1 "$tmp/src/photo.png"
  # As the program saves them: through our own writer.
  for f in "$tmp"/src/*.png; do "$qmtool" image convert "$f" "$f.tmp.png" && mv "$f.tmp.png" "$f"; done
fi
cp "$tmp"/src/*.png "$tmp/ours/"
cp "$tmp"/src/*.png "$tmp/optipng/"

cpu() { /usr/bin/time -f '%U %S' "$@" 2>&1 >/dev/null | tail -1 | awk '{print $1 + $2}'; }
ours_cpu=$(cpu "$qmtool" recompress "$tmp"/ours/*.png)
peer_cpu=$(cpu optipng -quiet -o2 "$tmp"/optipng/*.png)
size() { du -cb "$@" | tail -1 | cut -f1; }
src=$(size "$tmp"/src/*.png); ours=$(size "$tmp"/ours/*.png); peer=$(size "$tmp"/optipng/*.png)

same=yes
for f in "$tmp"/src/*.png; do
  n=$(basename "$f")
  ae=$(compare -metric AE "$f" "$tmp/ours/$n" null: 2>&1 || true)
  [ "$ae" = 0 ] || { same=no; echo "pixels differ: $n ($ae)"; }
done
echo "files: $(ls "$tmp"/src/*.png | wc -l), $src bytes as saved"
echo "recompress.size ratio=$(echo "scale=3; $ours / $peer" | bc)   ($ours vs optipng $peer bytes)"
echo "recompress.cpu ratio=$(echo "scale=3; $ours_cpu / $peer_cpu" | bc)   (${ours_cpu}s vs optipng ${peer_cpu}s)"
echo "recompress.pixels_identical=$same"
