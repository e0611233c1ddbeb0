#!/usr/bin/env bash
# What a recording keeps of the time it ran, on a busy machine. On a WxH Xvfb showing a moving
# test pattern, `qmtool record` records the whole screen while BUSY processes spin (`yes`, twice
# the cores by default). Every time is held against the wall clock: from the moment the recorder's
# clock started (qmtool's "started" line) to the stop (SIGINT) or the kill (SIGKILL) sent here.
# Each round prints
#   - a stopped recording: the wall time from start to stop, the recorder's own clock at the
#     stop, the length of the file, and the file's difference from the wall time;
#   - a recording killed with SIGKILL: the wall time from start to the kill, the length of what
#     the start-up recovery made of the file, and what was lost.
# AUDIO picks the sound track: "tone" (default; qmtool writes a sine into the track itself),
# "system" (the default output of a private PulseAudio server with a null sink, playing a sine),
# or "none".
#   [AUDIO=tone|system|none] bench/record_length.sh [SECONDS] [ROUNDS] [BUSY] [WxH]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
secs=${1:-7}
rounds=${2:-3}
busy=${3:-$(( 2 * $(nproc) ))}
size=${4:-1920x1080}
audio=${AUDIO:-tone}
case "$audio" in
  tone) audio_args="--tone 440" ;;
  system) audio_args="--system-audio" ;;
  none) audio_args="" ;;
  *) echo "AUDIO is tone, system or none" >&2; exit 2 ;;
esac
if [ -z "${QMTOOL:-}" ]; then
  "$root/scripts/build" qmtool >/dev/null
  QMTOOL="$root/${BUILD_DIR:-build}/bin/qmtool"
fi
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
export QMTOOL out secs rounds busy size audio audio_args
mkdir -p "$out/home" "$out/appdata"

echo "uptime:$(uptime)"
echo "audio: $audio"
env -u DISPLAY HOME="$out/home" APPDATA="$out/appdata" "$root/scripts/xvfb-run" --screen "${size}x24" bash -c '
  set -e
  w=${size%x*} h=${size#*x}
  SDL_AUDIODRIVER=dummy ffplay -loglevel quiet -nostats -an -noborder -left 0 -top 0 -x "$w" -y "$h" \
    -f lavfi "testsrc2=size=${size}:rate=30" &
  player=$!
  spinners=()
  pulse=false
  cleanup() {
    kill "$player" "${spinners[@]}" 2>/dev/null || true
    if $pulse; then pulseaudio -k 2>/dev/null || true; fi
  }
  trap cleanup EXIT
  if [ "$audio" = system ]; then
    export XDG_RUNTIME_DIR="$out/run"
    mkdir -m 700 "$XDG_RUNTIME_DIR"
    pulseaudio -D -n --load=module-native-protocol-unix --exit-idle-time=-1 --system=false \
      --log-target=file:"$out/pulse.log"
    pulse=true
    for _ in $(seq 100); do pactl info >/dev/null 2>&1 && break; sleep 0.05; done
    pactl load-module module-null-sink sink_name=out rate=48000 >/dev/null
    sox -q -n -r 48000 -c 2 -b 16 "$out/tone.wav" synth $(( rounds * (4 * secs + 60) )) sine 440 vol 0.5
    paplay "$out/tone.wav" 2>/dev/null &
  fi
  sleep 3
  # The load, bounded in time whatever happens to this script.
  for _ in $(seq "$busy"); do timeout $(( rounds * (4 * secs + 60) )) yes >/dev/null & spinners+=($!); done
  length() { ffprobe -v error -show_entries format=duration -of csv=p=0 "$1"; }
  now() { echo "$EPOCHREALTIME"; }  # no process to start, however busy the machine
  # Starts a recording into $1 and waits for its clock to start; sets rec and started.
  record() {
    rm -f "$out/stdout"  # lines of the round before are not this one
    "$QMTOOL" record "0,0,$w,$h" "$1" --seconds 600 $audio_args >"$out/stdout" 2>"$out/stderr" &
    rec=$!
    until grep -qs "^started" "$out/stdout"; do
      kill -0 $rec 2>/dev/null || { cat "$out/stderr"; exit 1; }
      sleep 0.01
    done
    started=$(awk "/^started/ {print \$3}" "$out/stdout")
  }
  for round in $(seq "$rounds"); do
    rm -rf "$out/h" "$out/stopped.mp4" && mkdir -p "$out/h/.quillmark/tmp"
    record "$out/stopped.mp4"
    sleep "$secs"
    stopped=$(now)
    kill -INT $rec
    wait $rec || { cat "$out/stderr"; exit 1; }
    clock=$(awk "/^finished/ {print \$4}" "$out/stdout")
    file=$(length "$out/stopped.mp4")
    awk -v r="$round" -v a="$started" -v b="$stopped" -v c="$clock" -v f="$file" \
      "BEGIN { printf \"round %s stopped: ran %.2f s, clock %.2f s, file %.2f s, file - ran %+.2f s\n\", r, b - a, c, f, f - (b - a) }"

    record "$out/h/.quillmark/tmp/Recording_1.mp4"
    sleep "$secs"
    killed=$(now)
    kill -9 $rec
    wait $rec 2>/dev/null || true
    "$QMTOOL" recording recover "$out/h" >"$out/recover" 2>&1 || { cat "$out/recover"; exit 1; }
    kept=$(find "$out/h" -maxdepth 1 -name "*.mp4" | head -n1)
    [ -n "$kept" ] || sed "s/^/  recovery: /" "$out/recover"
    kept_s=$([ -n "$kept" ] && length "$kept" || echo 0)
    awk -v r="$round" -v a="$started" -v b="$killed" -v k="$kept_s" \
      "BEGIN { printf \"round %s killed: ran %.2f s, recovered %.2f s, lost %.2f s\n\", r, b - a, k, b - a - k }"
  done
'
echo "uptime:$(uptime)"
