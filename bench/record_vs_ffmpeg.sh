#!/usr/bin/env bash
# Records a moving test pattern on a 1920x1080 Xvfb with `qmtool record` and with
# `ffmpeg -f x11grab` (libx264 veryfast, the same bit rate and key-frame interval), both pinned
# to the same 2 cores, and prints each one's CPU time, frames in the file and dropped frames,
# and the CPU ratio (ours / ffmpeg's: below 1 costs less). The two alternate for ROUNDS rounds
# and each one's least CPU time counts, so a busy machine hurts neither side more.
#   bench/record_vs_ffmpeg.sh [SECONDS] [CORES] [ROUNDS]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
secs=${1:-30}
cores=${2:-2,3}
rounds=${3:-2}
"$root/scripts/build" qmtool >/dev/null
qmtool="$root/${BUILD_DIR:-build}/bin/qmtool"
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
export qmtool out secs cores rounds

env -u DISPLAY "$root/scripts/xvfb-run" --screen 1920x1080x24 bash -c '
  set -e
  SDL_AUDIODRIVER=dummy ffplay -loglevel quiet -nostats -an -noborder -left 0 -top 0 -x 1920 -y 1080 \
    -f lavfi "testsrc2=size=1920x1080:rate=30" &
  player=$!
  trap "kill $player 2>/dev/null || true" EXIT
  sleep 3

  cpu() {  # user+system seconds of a command run on the pinned cores
    /usr/bin/time -o "$out/time" -f "%U %S" taskset -c "$cores" "$@" >"$out/stdout" 2>"$out/stderr"
    awk "{ printf \"%.2f\", \$1 + \$2 }" "$out/time"
  }
  frames() { ffprobe -v error -select_streams v -count_packets -show_entries stream=nb_read_packets -of csv=p=0 "$1"; }

  min() { awk -v a="$1" -v b="$2" "BEGIN { print (a == \"\" || b < a) ? b : a }"; }
  ours= theirs=
  for round in $(seq "$rounds"); do
    t=$(cpu "$qmtool" record 0,0,1920,1080 "$out/ours.mp4" --seconds "$secs" --fps 30 --bitrate 8000)
    ours_dropped=$(sed -n "s/.*dropped=\([0-9]*\).*/\1/p" "$out/stdout")
    echo "round $round: qmtool record cpu $t s"
    ours=$(min "$ours" "$t")
    t=$(cpu ffmpeg -nostdin -y -f x11grab -framerate 30 -video_size 1920x1080 -i "$DISPLAY+0,0" -t "$secs" \
      -c:v libx264 -preset veryfast -profile:v high -pix_fmt yuv420p -b:v 8000k -g 60 "$out/ffmpeg.mp4")
    theirs_dropped=$(tr "\r" "\n" <"$out/stderr" | sed -n "s/.*drop=\s*\([0-9]*\).*/\1/p" | tail -n1)
    echo "round $round: ffmpeg x11grab cpu $t s"
    theirs=$(min "$theirs" "$t")
  done
  printf "qmtool record: cpu %s s, %s frames in the file, %s dropped\n" "$ours" "$(frames "$out/ours.mp4")" "${ours_dropped:-?}"
  printf "ffmpeg x11grab: cpu %s s, %s frames in the file, %s dropped\n" "$theirs" "$(frames "$out/ffmpeg.mp4")" "${theirs_dropped:-0}"
  awk -v a="$ours" -v b="$theirs" "BEGIN { printf \"cpu ratio (ours / ffmpeg): %.2f\n\", a / b }"
'
