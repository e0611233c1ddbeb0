#!/usr/bin/env bash
# GIF export next to ffmpeg's two-pass palette (palettegen, then paletteuse, timed together),
# exported at 15 fps and 960 pixels wide: wall time, CPU time and size, for two 10 s 1080p
# recordings: a moving test pattern written by ffmpeg, and a screen recording made here by
# `qmtool record` on a private Xvfb of a terminal being typed in and then a text view scrolled.
#   bench/gif_vs_ffmpeg.sh [RECORDING.mp4]   (a recording given: that one alone;
#                                            BUILD_DIR picks the build folder)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-build}
for tool in ffmpeg xterm xdotool; do
  command -v "$tool" >/dev/null || { echo "$tool is needed (scripts/install-deps)" >&2; exit 1; }
done
BUILD_DIR=$build "$root/scripts/build" qmtool >/dev/null
qmtool=$root/$build/bin/qmtool
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# A 10 s recording of the screen while a person types in a terminal (commands and their output)
# and then pages through a long text in a pager.
record_terminal() {
  local out=$1
  export qmtool out tmp
  env -u DISPLAY "$root/scripts/xvfb-run" --screen 1920x1080x24 bash -c '
    set -e
    xterm -geometry 140x42+80+60 -fa "DejaVu Sans Mono" -fs 12 -e bash --norc --noprofile &
    term=$!
    trap "kill $term 2>/dev/null || true" EXIT
    win=
    for _ in $(seq 200); do
      win=$(xdotool search --pid "$term" 2>/dev/null | head -n1) && [ -n "$win" ] && break
      sleep 0.05
    done
    [ -n "$win" ] || { echo "the terminal did not open" >&2; exit 1; }
    xdotool windowfocus --sync "$win"
    "$qmtool" record 0,0,1920,1080 "$out" --seconds 10 --fps 30 >"$tmp/record.txt" 2>"$tmp/record.log" &
    rec=$!
    for _ in $(seq 1200); do grep -q "^ready" "$tmp/record.txt" 2>/dev/null && break; sleep 0.05; done
    grep -q "^ready" "$tmp/record.txt" || { cat "$tmp/record.log" >&2; exit 1; }
    xdotool type --delay 45 "ls -l /usr/share/common-licenses"
    xdotool key Return
    xdotool type --delay 45 "echo typing in a terminal while the screen is recorded"
    xdotool key Return
    xdotool type --delay 45 "less /usr/share/common-licenses/GPL-3"
    xdotool key Return
    for _ in $(seq 40); do xdotool key --delay 60 Down Down; done
    wait "$rec"
  '
}

measure() { /usr/bin/time -f '%e %U %S' "$@" 2>&1 >/dev/null | tail -1; }
compare() {  # NAME RECORDING
  local name=$1 src=$2
  read -r ours_wall ours_u ours_s < <(measure "$qmtool" gif "$src" "$tmp/ours.gif" --fps 15 --width 960)
  read -r peer_wall peer_u peer_s < <(measure ffmpeg -loglevel error -y -i "$src" \
    -vf "fps=15,scale=960:-1:flags=lanczos,split[a][b];[a]palettegen[p];[b][p]paletteuse" "$tmp/peer.gif")
  local ours_size peer_size
  ours_size=$(stat -c %s "$tmp/ours.gif"); peer_size=$(stat -c %s "$tmp/peer.gif")
  echo "$name gif.time ratio=$(echo "scale=3; $ours_wall / $peer_wall" | bc)   (${ours_wall}s vs ffmpeg ${peer_wall}s)"
  echo "$name gif.cpu ratio=$(echo "scale=3; ($ours_u + $ours_s) / ($peer_u + $peer_s)" | bc)   ($(echo "$ours_u + $ours_s" | bc)s vs ffmpeg $(echo "$peer_u + $peer_s" | bc)s)"
  echo "$name gif.size ratio=$(echo "scale=3; $ours_size / $peer_size" | bc)   ($ours_size vs ffmpeg $peer_size bytes)"
}

if [ $# -ge 1 ]; then
  compare recording "$1"
  exit 0
fi
ffmpeg -loglevel error -f lavfi -i testsrc2=size=1920x1080:rate=30 -t 10 \
  -c:v libx264 -preset veryfast -pix_fmt yuv420p "$tmp/pattern.mp4"
compare pattern "$tmp/pattern.mp4"
record_terminal "$tmp/terminal.mp4"
compare terminal "$tmp/terminal.mp4"
