#!/usr/bin/env bash
# What a recording keeps of the time it ran, on a busy machine. On a WxH Xvfb showing a moving
# test pattern, `qmtool record` records the whole screen while BUSY processes spin (`yes`, twice
# the cores by default), and each round prints
#   - a stopped recording: the recorder's own clock at the stop, the length of the file, and
#     the difference;
#   - a recording killed with SIGKILL: the time from the recorder's start to the kill, the length
#     of what the start-up recovery made of the file, and what was lost.
#   bench/record_length.sh [SECONDS] [ROUNDS] [BUSY] [WxH]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
secs=${1:-7}
rounds=${2:-3}
busy=${3:-$(( 2 * $(nproc) ))}
size=${4:-1920x1080}
if [ -z "${QMTOOL:-}" ]; then
  "$root/scripts/build" qmtool >/dev/null
  QMTOOL="$root/${BUILD_DIR:-build}/bin/qmtool"
fi
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
export QMTOOL out secs rounds busy size
mkdir -p "$out/home" "$out/appdata"

echo "uptime:$(uptime)"
env -u DISPLAY HOME="$out/home" APPDATA="$out/appdata" "$root/scripts/xvfb-run" --screen "${size}x24" bash -c '
  set -e
  w=${size%x*} h=${size#*x}
  SDL_AUDIODRIVER=dummy ffplay -loglevel quiet -nostats -an -noborder -left 0 -top 0 -x "$w" -y "$h" \
    -f lavfi "testsrc2=size=${size}:rate=30" &
  player=$!
  spinners=()
  cleanup() { kill "$player" "${spinners[@]}" 2>/dev/null || true; }
  trap cleanup EXIT
  sleep 3
  # The load, bounded in time whatever happens to this script.
  for _ in $(seq "$busy"); do timeout $(( rounds * (4 * secs + 60) )) yes >/dev/null & spinners+=($!); done
  length() { ffprobe -v error -show_entries format=duration -of csv=p=0 "$1"; }
  now() { date +%s.%N; }
  for round in $(seq "$rounds"); do
    rm -rf "$out/h" && mkdir -p "$out/h/.quillmark/tmp"
    "$QMTOOL" record "0,0,$w,$h" "$out/stopped.mp4" --seconds "$secs" --tone 440 >"$out/stdout" 2>"$out/stderr" ||
      { cat "$out/stderr"; exit 1; }
    clock=$(awk "/^finished/ {print \$4}" "$out/stdout")
    file=$(length "$out/stopped.mp4")
    awk -v r="$round" -v c="$clock" -v f="$file" \
      "BEGIN { printf \"round %s stopped: clock %.2f s, file %.2f s, lost %.2f s\n\", r, c, f, c - f }"

    raw="$out/h/.quillmark/tmp/Recording_1.mp4"
    "$QMTOOL" record "0,0,$w,$h" "$raw" --seconds 600 --tone 440 >"$out/stdout" 2>"$out/stderr" &
    rec=$!
    until grep -q "^ready" "$out/stdout"; do kill -0 $rec 2>/dev/null || { cat "$out/stderr"; exit 1; }; sleep 0.01; done
    t0=$(now)
    sleep "$secs"
    kill -9 $rec
    t1=$(now)
    wait $rec 2>/dev/null || true
    "$QMTOOL" recording recover "$out/h" >"$out/recover" 2>&1 || { cat "$out/recover"; exit 1; }
    kept=$(find "$out/h" -maxdepth 1 -name "*.mp4" | head -n1)
    [ -n "$kept" ] || sed "s/^/  recovery: /" "$out/recover"
    kept_s=$([ -n "$kept" ] && length "$kept" || echo 0)
    awk -v r="$round" -v a="$t0" -v b="$t1" -v k="$kept_s" \
      "BEGIN { printf \"round %s killed: ran %.2f s, recovered %.2f s, lost %.2f s\n\", r, b - a, k, b - a - k }"
  done
'
echo "uptime:$(uptime)"
