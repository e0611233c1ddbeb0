#!/usr/bin/env bash
# Recorded audio end to end: a PulseAudio server of the case's own (private runtime folder, a
# null sink), `qmtool record --system-audio` on a private Xvfb, the AAC track decoded by ffmpeg
# and measured by sox.
#   audio_service_test.sh QMTOOL CASE
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
qmtool=$1
case_name=$2
# shellcheck source=test_x.sh
source "$here/test_x.sh"
on_exit() { pulseaudio -k 2>/dev/null || true; }

# A sound server with nothing but its socket; the case loads its sinks.
start_pulse() {
  export HOME="$work" XDG_RUNTIME_DIR="$work/run"
  mkdir -m 700 "$XDG_RUNTIME_DIR"
  pulseaudio -D -n --load=module-native-protocol-unix --exit-idle-time=-1 --system=false \
    --log-target=file:"$work/pulse.log" || fail "pulseaudio did not start"
  wait_for "pulseaudio to answer" 'pactl info >/dev/null 2>&1'
}

# Plays a 440 Hz sine into the default sink for S seconds at RATE (48000), in the background.
# A stream at the sink's own rate keeps the sink at that rate.
play_tone() { sox -q -n -r "${2:-48000}" -c 2 -b 16 tone.wav synth "$1" sine 440 vol 0.5; paplay tone.wav 2>/dev/null & }

# The dominant frequency and the RMS level of the recording's audio from second $2 for $3 s.
measure() {
  ffmpeg -v error -y -i "$1" -vn -ac 1 -ar 48000 audio.wav || fail "no audio track in $1"
  sox audio.wav -n trim "$2" "$3" stat 2>&1 | awk '/Rough +frequency/ { f = $3 } /RMS +amplitude/ { r = $3 } END { print f, r }'
}
expect_tone() {  # file from for
  read -r f r < <(measure "$@")
  awk -v f="$f" -v r="$r" 'BEGIN { exit !(f > 425 && f < 455 && r > 0.1) }' ||
    fail "no 440 Hz tone from $2 s for $3 s (frequency $f, rms $r)"
}
expect_silence() {
  read -r f r < <(measure "$@")
  awk -v r="$r" 'BEGIN { exit !(r < 0.001) }' || fail "not silent from $2 s for $3 s (rms $r)"
}

case "$case_name" in
tone48 | tone44 | tone6ch)
  # A tone played into the default sink ends up in the track, whatever rate and channels the
  # sink has.
  start_x 800x600x24
  start_pulse
  args=(sink_name=out rate=48000)
  [ "$case_name" = tone44 ] && args=(sink_name=out rate=44100)
  [ "$case_name" = tone6ch ] && args=(sink_name=out rate=48000 channels=6 channel_map=front-left,front-right,front-center,lfe,rear-left,rear-right)
  pactl load-module module-null-sink "${args[@]}" >/dev/null
  rate=48000
  [ "$case_name" = tone44 ] && rate=44100
  play_tone 10 $rate
  "$qmtool" record 0,0,320,240 out.mp4 --seconds 5 --system-audio >out.txt 2>log.txt || fail "record failed"
  expect_line "^finished out.mp4" out.txt
  case $case_name in
  tone48) expect_line "audio capture Loopback: 48000 Hz, 2 ch, I16" log.txt ;;
  tone44) expect_line "audio capture Loopback: 44100 Hz, 2 ch, I16" log.txt ;;
  tone6ch) expect_line "audio capture Loopback: 48000 Hz, 6 ch, I16" log.txt ;;
  esac
  codec=$(ffprobe -v error -select_streams a -show_entries stream=codec_name,sample_rate,channels -of csv=p=0 out.mp4)
  [ "$codec" = "aac,48000,2" ] || fail "audio stream: $codec"
  # An idle monitor's first data comes a second or two late.
  expect_tone out.mp4 2.5 2
  ;;
holes)
  # A steady tone recorded for 10 s has no silent hole, however late the sound server's chunks
  # reach the capture thread on a busy machine: runs of 5 ms or more without the tone are holes.
  start_x 800x600x24
  start_pulse
  pactl load-module module-null-sink sink_name=out rate=48000 >/dev/null
  play_tone 16
  "$qmtool" record 0,0,320,240 out.mp4 --seconds 12 --system-audio >out.txt 2>log.txt || fail "record failed"
  expect_line "^finished out.mp4" out.txt
  ffmpeg -v error -y -i out.mp4 -vn -ac 1 -ar 48000 audio.wav || fail "no audio track"
  sox audio.wav -t raw -e signed -b 16 -c 1 - | od -An -v -td2 -w2 | awk '
    { v = $1 < 0 ? -$1 : $1; a[NR] = v; if (v > 4000) { if (!first) first = NR; last = NR } }
    END {
      for (i = first; i <= last; i++) {
        if (a[i] < 300) { run++; continue }
        if (run >= 240) printf "%.1f ms at %.3f s\n", run / 48, (i - run) / 48000
        run = 0
      }
      printf "tone %.3f %.3f\n", first / 48000, last / 48000
    }' >holes.txt
  read -r _ from to < <(grep '^tone' holes.txt)
  awk -v f="$from" -v t="$to" 'BEGIN { exit !(t - f > 9.5) }' || fail "the tone lasts from $from s to $to s"
  grep -v '^tone' holes.txt && fail "holes in the tone: $(grep -vc '^tone' holes.txt)"
  ;;
unload)
  # The sink goes away mid-recording: one warning, silence, and the tone again once a sink is back.
  # The recording runs until the capture has been back on the new sink for 4 s and is then
  # ended, so a loaded machine's late start or stall moves nothing the checks look at: the
  # silence spans from the first tone's end (before 3 s) to the new sink (after 7 s), and the
  # file's last seconds hold the second tone. The sleeps are lengths of recorded sound.
  start_x 800x600x24
  start_pulse
  id=$(pactl load-module module-null-sink sink_name=out rate=48000)
  play_tone 3
  "$qmtool" record 0,0,320,240 out.mp4 --seconds 600 --system-audio >out.txt 2>log.txt &
  rec=$!
  wait_line "recording started" log.txt
  sleep 3
  pactl unload-module "$id"
  wait_line "audio capture Loopback lost its device, retrying" log.txt
  sleep 4
  pactl load-module module-null-sink sink_name=back rate=48000 >/dev/null
  pactl set-default-sink back
  play_tone 60
  wait_line "audio capture Loopback is back" log.txt
  sleep 4
  kill -INT "$rec"
  wait "$rec" || fail "record failed"
  expect_line "^finished out.mp4" out.txt
  n=$(grep -c "audio capture Loopback lost its device, retrying" log.txt || true)
  [ "$n" = 1 ] || fail "$n device-loss warnings, one expected"
  grep -q "recording error" log.txt && fail "device loss became a recording problem"
  d=$(ffprobe -v error -select_streams a -show_entries stream=duration -of csv=p=0 out.mp4)
  expect_silence out.mp4 3.5 1.5
  expect_tone out.mp4 "$(awk -v d="$d" 'BEGIN { print d - 2.5 }')" 2
  ;;
pause)
  # The track follows the recording clock: a 2 s pause in 4 s leaves 2 s of audio, ending
  # with the video.
  start_x 800x600x24
  start_pulse
  pactl load-module module-null-sink sink_name=out rate=48000 >/dev/null
  play_tone 10
  "$qmtool" record 0,0,320,240 out.mp4 --seconds 4 --pause 1:2 --system-audio >out.txt 2>log.txt || fail "record failed"
  expect_line "^finished out.mp4" out.txt
  a=$(ffprobe -v error -select_streams a -show_entries stream=duration -of csv=p=0 out.mp4)
  v=$(ffprobe -v error -select_streams v -show_entries stream=duration -of csv=p=0 out.mp4)
  awk -v a="$a" -v v="$v" 'BEGIN { d = a - v; if (d < 0) d = -d; exit !(a > 1.9 && a < 2.2 && d < 0.05) }' ||
    fail "audio $a s, video $v s"
  ;;
nodefault)
  # No sink at all: the start fails and leaves no file.
  start_x 800x600x24
  start_pulse
  "$qmtool" record 0,0,320,240 out.mp4 --seconds 1 --system-audio >out.txt 2>log.txt && fail "record succeeded"
  expect_line "^error system audio capture: no default playback device$" out.txt
  ls ./*.mp4 2>/dev/null && fail "a file was left: $(ls)"
  # And without a server, the start fails with the connection error.
  pulseaudio -k
  for _ in $(seq 100); do pactl info >/dev/null 2>&1 || break; sleep 0.05; done
  "$qmtool" record 0,0,320,240 out.mp4 --seconds 1 --mic >out.txt 2>log.txt && fail "record succeeded"
  expect_line "^error microphone capture: connect to the sound server: Connection refused$" out.txt
  "$qmtool" audio list >list.txt 2>log.txt || fail "audio list failed"
  [ ! -s list.txt ] || fail "microphones without a server: $(cat list.txt)"
  ;;
microphones)
  # Microphones are the sources that are not monitors, by description, in the server's order;
  # a named one that is absent falls back to the default source with a warning.
  start_x 800x600x24
  start_pulse
  pactl load-module module-null-sink sink_name=out rate=48000 >/dev/null
  pactl load-module module-null-source source_name=m1 'description="Desk Mic"' >/dev/null
  pactl load-module module-null-source source_name=m2 description=Headset >/dev/null
  pactl set-default-source m2
  "$qmtool" audio list >list.txt 2>log.txt || fail "audio list failed"
  [ "$(cat list.txt)" = "$(printf 'Desk Mic\nHeadset')" ] || fail "microphones: $(cat list.txt)"
  "$qmtool" record 0,0,320,240 out.mp4 --seconds 1 --mic "Not There" >out.txt 2>log.txt || fail "record failed"
  expect_line "microphone Not There not found, using the default device" log.txt
  expect_line 'audio capture Microphone(Some("Not There")): ' log.txt
  "$qmtool" record 0,0,320,240 out.mp4 --seconds 1 --mic "Desk Mic" >out.txt 2>log.txt || fail "record failed"
  grep -q "not found" log.txt && fail "Desk Mic was not found"
  expect_line "^finished out.mp4" out.txt
  ;;
*)
  echo "unknown case $case_name" >&2
  exit 2
  ;;
esac
echo "ok [$case_name]"
