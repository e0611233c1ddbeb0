#!/usr/bin/env bash
# GIF export next to ffmpeg's two-pass palette (palettegen, then paletteuse, timed together) on a
# 10 s 1080p recording exported at 15 fps and 960 pixels wide: wall time, CPU time and size.
#   bench/gif_vs_ffmpeg.sh [RECORDING.mp4]   (default: a moving test pattern written by ffmpeg;
#                                            BUILD_DIR picks the build folder)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-build}
command -v ffmpeg >/dev/null || { echo "ffmpeg is needed" >&2; exit 1; }
BUILD_DIR=$build "$root/scripts/build" qmtool >/dev/null
qmtool=$root/$build/bin/qmtool
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
src=${1:-$tmp/src.mp4}
[ $# -ge 1 ] || ffmpeg -loglevel error -f lavfi -i testsrc2=size=1920x1080:rate=30 -t 10 \
  -c:v libx264 -preset veryfast -pix_fmt yuv420p "$src"

measure() { /usr/bin/time -f '%e %U %S' "$@" 2>&1 >/dev/null | tail -1; }
read -r ours_wall ours_u ours_s < <(measure "$qmtool" gif "$src" "$tmp/ours.gif" --fps 15 --width 960)
read -r peer_wall peer_u peer_s < <(measure ffmpeg -loglevel error -i "$src" \
  -vf "fps=15,scale=960:-1:flags=lanczos,split[a][b];[a]palettegen[p];[b][p]paletteuse" "$tmp/peer.gif")
ours_size=$(stat -c %s "$tmp/ours.gif"); peer_size=$(stat -c %s "$tmp/peer.gif")
echo "gif.time ratio=$(echo "scale=3; $ours_wall / $peer_wall" | bc)   (${ours_wall}s vs ffmpeg ${peer_wall}s)"
echo "gif.cpu ratio=$(echo "scale=3; ($ours_u + $ours_s) / ($peer_u + $peer_s)" | bc)"
echo "gif.size ratio=$(echo "scale=3; $ours_size / $peer_size" | bc)   ($ours_size vs ffmpeg $peer_size bytes)"
