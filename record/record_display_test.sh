#!/usr/bin/env bash
# Screen recordings end to end: `qmtool record` against an X server of the case's own, the
# files read back with ffprobe and ffmpeg.
#   record_display_test.sh QMTOOL CASE
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
qmtool=$1
case_name=$2
# shellcheck source=test_x.sh
source "$here/test_x.sh"

probe() { ffprobe -v error -show_entries "stream=$2" -of default=nw=1 "$1"; }
# Presentation times of the video packets, sorted, one per line.
video_times() { ffprobe -v error -select_streams v -show_entries packet=pts_time -of csv=p=0 "$1" | sort -g; }
# The largest gap between consecutive video frames, in milliseconds.
max_gap_ms() { video_times "$1" | awk 'NR > 1 { g = ($1 - p) * 1000; if (g > m) m = g } { p = $1 } END { printf "%d", m + 0.5 }'; }

case "$case_name" in
nv12)
  # The worked values of one-colour 2x2 blocks and a mixed block through qmtool nv12: white,
  # black, red, green, blue, yellow, and two black and two white pixels.
  python3 - <<'PY'
import struct, zlib
cols = [(255, 255, 255), (0, 0, 0), (255, 0, 0), (0, 255, 0), (0, 0, 255), (255, 255, 0)]
rows = []
for y in range(2):
    px = [cols[x // 2] for x in range(12)] + [(255, 255, 255) if (x + y) % 2 == 0 else (0, 0, 0) for x in range(2)]
    rows.append(b"\0" + bytes(c for p in px for c in p))
def chunk(t, d): return struct.pack(">I", len(d)) + t + d + struct.pack(">I", zlib.crc32(t + d))
png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", 14, 2, 8, 2, 0, 0, 0)) + \
      chunk(b"IDAT", zlib.compress(b"".join(rows))) + chunk(b"IEND", b"")
open("in.png", "wb").write(png)
PY
  "$qmtool" nv12 in.png out.nv12 2>log.txt || fail "qmtool nv12 failed"
  python3 - <<'PY' || fail "NV12 bytes differ from the worked values"
d = open("out.nv12", "rb").read()
assert len(d) == 14 * 2 * 3 // 2, len(d)
luma = list(d[:14]); chroma = list(d[28:])
assert luma[:12] == [235, 235, 16, 16, 63, 63, 172, 172, 32, 32, 219, 219], luma
assert chroma == [127, 128, 128, 128, 102, 240, 41, 26, 240, 118, 15, 138, 128, 128], chroma
PY
  "$qmtool" nv12 in.png /nonexistent-folder/out.nv12 2>log.txt && fail "an unwritable output succeeded"
  ;;
basic)
  # 640x480 for 3 s at 30 fps: High profile, tv range, BT.709, one sample for each slot of the
  # 1/30 s grid, lasting the recording's time.
  start_x 1280x800x24
  "$qmtool" record 0,0,640,480 out.mp4 --seconds 3 --fps 30 >out.txt 2>log.txt || fail "record failed"
  expect_line "^ready 640x480 30$" out.txt
  expect_line "^finished out.mp4 640x480 " out.txt
  p=$(probe out.mp4 codec_name,profile,color_range,color_space,color_primaries,color_transfer,r_frame_rate,sample_aspect_ratio,width,height)
  for want in codec_name=h264 profile=High color_range=tv color_space=bt709 color_primaries=bt709 \
    color_transfer=bt709 r_frame_rate=30/1 sample_aspect_ratio=1:1 width=640 height=480; do
    grep -qx "$want" <<<"$p" || fail "ffprobe: no $want in: $p"
  done
  # Every slot the recorder filled ("written=N" counts slots) is in the file once: a sample
  # starts on it, or it belongs to the run of a late turn, which the recorder writes as one
  # longer sample starting on the run's first slot. At normal load no turn is late and each slot
  # is a sample of its own; only on a machine busier than its cores (a late turn needs the video
  # thread kept off a core for a whole slot) may runs appear, and they are counted.
  written=$(sed -n 's/^finished .* written=\([0-9]*\) .*/\1/p' out.txt)
  read -r n runs merged < <(video_times out.mp4 | awk -v w="$written" '
    { s = int($1 * 30 + 0.5); if (NR > 1 && s - p > 1) { runs++; merged += s - p - 1 } p = s }
    END { if (w - 1 > p) { runs++; merged += w - 1 - p } print NR, runs + 0, merged + 0 }')
  [ "$((n + merged))" -eq "$written" ] ||
    fail "$n samples and $merged slots of late turns in the file, $written slots written"
  if [ "$runs" -gt 0 ]; then
    load=$(cut -d' ' -f1 /proc/loadavg)
    awk -v l="$load" -v c="$(nproc)" 'BEGIN { exit !(l > c) }' ||
      fail "$runs late turns ($merged slots) at a load of $load on $(nproc) cores: one sample a slot expected"
    echo "note: $runs late turns ($merged slots) at a load of $load on $(nproc) cores" >&2
  fi
  video_times out.mp4 | awk '{ s = $1 * 30; if (s - int(s + 0.5) > 0.003 || int(s + 0.5) - s > 0.003) { print "off the grid " $1; exit 1 } }' ||
    fail "frames not on the 1/30 s grid"
  secs=$(awk '/^finished/ { print $4 }' out.txt)
  d=$(ffprobe -v error -show_entries format=duration -of csv=p=0 out.mp4)
  awk -v s="$secs" -v d="$d" 'BEGIN { exit !(d > s - 0.05 && d < s + 0.05) }' || fail "the file lasts $d s, the recording $secs s"
  ffprobe -v error -select_streams v -show_entries packet=pts_time,flags -of csv=p=0 out.mp4 | sort -g |
    awk -F, '{ if ($2 ~ /K/) { if (NR - last > 60) exit 1; last = NR } } END { if (NR - last > 60) exit 1 }' ||
    fail "key frames more than 60 apart"
  ;;
tone)
  start_x 640x480x24
  "$qmtool" record 0,0,320,240 out.mp4 --seconds 2 --tone 440 >out.txt 2>log.txt || fail "record failed"
  p=$(ffprobe -v error -select_streams a -show_entries stream=codec_name,profile,sample_rate,channels -of default=nw=1 out.mp4)
  for want in codec_name=aac profile=LC sample_rate=48000 channels=2; do
    grep -qx "$want" <<<"$p" || fail "ffprobe audio: no $want in: $p"
  done
  ;;
sizes)
  start_x 640x480x24
  "$qmtool" record 10,10,35,201 odd.mp4 --seconds 0.5 >out.txt 2>log.txt || fail "35x201 failed"
  expect_line "^ready 34x200 30$" out.txt
  grep -qx "width=34" <<<"$(probe odd.mp4 width)" || fail "35x201 did not record 34 wide"
  "$qmtool" record 0,0,33,200 small.mp4 --seconds 0.5 >out.txt 2>log.txt && fail "33x200 recorded"
  expect_line "^error recording region is too small (33x200)$" out.txt
  "$qmtool" record -5000,0,100,100 left.mp4 --seconds 0.5 >out.txt 2>log.txt && fail "a region off every monitor recorded"
  expect_line "region PxRect { x: -5000, y: 0, w: 100, h: 100 } does not intersect any monitor" out.txt
  [ ! -e small.recording.tmp.mp4 ] && [ ! -e left.recording.tmp.mp4 ] || fail "a failed start left its temporary file"
  ;;
two_monitors)
  # A region across two monitors: both halves come from their own monitor.
  start_x 1280x480x24
  # R takes the output's own monitor; L is a second one beside it.
  xrandr --setmonitor R 640/169x480/127+640+0 screen
  xrandr --setmonitor L 640/169x480/127+0+0 none
  xsetroot -solid '#3060c0'
  "$qmtool" record 540,100,200,100 out.mp4 --seconds 1 >out.txt 2>log.txt || fail "record failed"
  expect_line "^ready 200x100 30$" out.txt
  expect_line "L: " log.txt
  expect_line "R: " log.txt
  [ "$(grep -c 'pictures from the shared memory' log.txt)" -eq 2 ] || fail "not exactly two monitor parts"
  ffmpeg -v error -i out.mp4 -frames:v 1 -f rawvideo -pix_fmt rgb24 frame.rgb
  # Both halves show the root colour (not the black of an uncaptured part).
  python3 - <<'PY' || fail "a half of the region stayed black"
d = open("frame.rgb", "rb").read()
for x in (20, 180):
    r, g, b = d[(50 * 200 + x) * 3:(50 * 200 + x) * 3 + 3]
    assert abs(r - 0x30) < 20 and abs(g - 0x60) < 20 and abs(b - 0xc0) < 20, (x, r, g, b)
PY
  ;;
pause)
  # 4 s with a 2 s pause from 1 s on: about 2 s recorded, no gap in the track (a frame lasts a
  # late turn's slots on a busy machine, far less than the pause).
  start_x 640x480x24
  "$qmtool" record 0,0,320,240 out.mp4 --seconds 4 --pause 1:2 >out.txt 2>log.txt || fail "record failed"
  secs=$(awk '/^finished/ { print $4 }' out.txt)
  awk -v s="$secs" 'BEGIN { exit !(s > 1.8 && s < 2.3) }' || fail "recorded $secs s, about 2 expected"
  gap=$(max_gap_ms out.mp4)
  [ "$gap" -le 500 ] || fail "a gap of $gap ms in the track"
  ;;
stall)
  # A stopped process: the time it was stopped is left out, and said so. The recorder runs in a
  # session of its own: a stopped process in a group that the exit of some process outside it
  # leaves orphaned is sent a hangup by the kernel, which would end the recording, not test it.
  start_x 640x480x24
  setsid "$qmtool" record 0,0,320,240 out.mp4 --seconds 6 >out.txt 2>log.txt &
  pid=$!
  wait_line '^ready'
  sleep 1  # a second recorded first: a length of the recording, not a wait
  t0=$(date +%s.%N)
  kill -STOP "$pid"
  sleep 3  # the length of the stop, not a wait
  kill -CONT "$pid"
  t1=$(date +%s.%N)
  wait "$pid" || fail "record failed"
  # The jump is measured between two beats of the recording clock, so it is the time the process
  # stood still plus up to a frame and the wake-up after it: never less than the stop, never much more.
  jump=$(sed -n 's/.*recording clock jumped \([0-9.]*\) s (sleep or a stall); left out of the recording$/\1/p' log.txt)
  [ -n "$jump" ] || fail "no clock jump in log.txt: $(cat log.txt)"
  awk -v j="$jump" -v a="$t0" -v b="$t1" 'BEGIN { exit !(j >= 3.0 && j <= b - a + 0.5) }' ||
    fail "clock jumped $jump s for a stop of $(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.2f", b - a }') s"
  ;;
cursor)
  # The cursor moving over a still screen: cursor-only frames, and the old spot shows the screen.
  # A small region at 5 fps: on a loaded machine an encoder that falls behind the clock writes
  # the slots it missed as repeats before it looks at the screen again, and at 640x480 and
  # 30 fps that can take the whole recording. The recording ends when the moves are over, as a
  # loaded machine can start each xdotool late.
  start_x 640x480x24
  xsetroot -solid '#808080'
  xdotool mousemove 100 100
  "$qmtool" record 0,0,320,240 out.mp4 --fps 5 --cursor >out.txt 2>log.txt &
  pid=$!
  pids+=("$pid")
  wait_line '^ready'
  sleep 2  # the recording's start with the cursor still, not a wait
  # The pointer moved as a person moves it, in steps a few frames apart.
  for p in 125 150 175 200; do xdotool mousemove $p $p; sleep 0.5; done
  sleep 2  # the recording's end with the cursor at its new spot, not a wait
  kill -INT "$pid"
  wait "$pid" || fail "record failed"
  grep -Eq "cursor-only [1-9]" log.txt || fail "no cursor-only frames"
  ffmpeg -v error -sseof -0.2 -i out.mp4 -frames:v 1 -f rawvideo -pix_fmt gray last.gray
  ffmpeg -v error -i out.mp4 -frames:v 1 -f rawvideo -pix_fmt gray first.gray
  python3 - <<'PY' || fail "the cursor is missing or left a trace"
first = open("first.gray", "rb").read(); last = open("last.gray", "rb").read()
def spot(d, x, y):  # the darkest and brightest pixel around a hotspot
    vals = [d[(y + dy) * 320 + x + dx] for dy in range(0, 12) for dx in range(0, 12)]
    return min(vals), max(vals)
lo, hi = spot(first, 100, 100)
assert hi - lo > 60, ("no cursor drawn at the start", lo, hi)
lo, hi = spot(last, 100, 100)
assert hi - lo < 20, ("the old cursor spot is not clean", lo, hi)
lo, hi = spot(last, 200, 200)
assert hi - lo > 60, ("no cursor at the new spot", lo, hi)
PY
  ;;
in_use)
  # The temporary file is locked while recording, and gone after.
  start_x 640x480x24
  "$qmtool" record 0,0,320,240 out.mp4 --seconds 2 >out.txt 2>log.txt &
  pid=$!
  wait_line '^ready'
  [ -e out.recording.tmp.mp4 ] || fail "no temporary file while recording"
  flock -n out.recording.tmp.mp4 true && fail "the temporary file is not locked"
  wait "$pid" || fail "record failed"
  [ ! -e out.recording.tmp.mp4 ] && [ -s out.mp4 ] || fail "the temporary file was not moved over the target"
  ;;
monitor_lost)
  # The recorded monitor is deleted: the capture cannot come back, the recording keeps its
  # frames and reports the lost display.
  start_x 1280x480x24
  xrandr --setmonitor R 640/169x480/127+640+0 screen
  xrandr --setmonitor L 640/169x480/127+0+0 none
  "$qmtool" record 0,0,320,240 out.mp4 --seconds 13 >out.txt 2>log.txt &
  pid=$!
  wait_line '^ready'
  sleep 1  # a second recorded first: a length of the recording, not a wait
  xrandr --delmonitor L
  wait "$pid" || fail "record failed"
  expect_line "recording: the display changed, restarting the screen capture" log.txt
  expect_line "recording error: the captured display was disconnected or changed, so the recording cannot continue" log.txt
  expect_line "^finished out.mp4 " out.txt
  n=$(video_times out.mp4 | wc -l)
  [ "$n" -ge 20 ] || fail "only $n frames kept"
  ;;
server_killed)
  # The X server goes away: the process lives on and finish keeps the file.
  start_x 640x480x24
  "$qmtool" record 0,0,320,240 out.mp4 --seconds 3 >out.txt 2>log.txt &
  pid=$!
  wait_line '^ready'
  sleep 1  # a second recorded first: a length of the recording, not a wait
  kill "$xpid"; wait "$xpid" 2>/dev/null || true; xpid=
  rc=0; wait "$pid" || rc=$?
  [ "$rc" -eq 0 ] || fail "record ended with status $rc after the X server went away"
  expect_line "^finished out.mp4 " out.txt
  [ "$(video_times out.mp4 | wc -l)" -ge 20 ] || fail "frames lost"
  ;;
*)
  fail "unknown case"
  ;;
esac
echo "ok $case_name"
