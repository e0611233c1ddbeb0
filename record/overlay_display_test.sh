#!/usr/bin/env bash
# Overlays in recordings end to end: `qmtool record --clicks/--keys` on a private Xvfb driven
# by xdotool, frames read back with ffmpeg; `qmtool overlay chip` read back with ImageMagick.
#   overlay_display_test.sh QMTOOL CASE
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
qmtool=$1
case_name=$2
# shellcheck source=test_x.sh
source "$here/test_x.sh"

# "R G B" of one pixel of a picture.
pixel() { convert "$1" -format "%[fx:int(255*p{$2,$3}.r)] %[fx:int(255*p{$2,$3}.g)] %[fx:int(255*p{$2,$3}.b)]" info:; }
# One "R G B" line per video frame for the pixel at X,Y of a recording.
frame_pixels() {
  ffmpeg -v error -i "$1" -vf "format=rgb24,crop=1:1:$2:$3" -f rawvideo -pix_fmt rgb24 - | od -An -v -tu1 -w3
}

case "$case_name" in
chip_tool)
  # The chip at 1280x720 (s = 0.8): 33.6 high, 38.4 above the bottom, centred; dark fill,
  # white text, black around it.
  "$qmtool" overlay chip "Ctrl + S" 1280 720 chip.png >out.txt 2>log.txt || fail "overlay chip failed"
  read -r _ x y w h <out.txt
  awk -v x="$x" -v y="$y" -v w="$w" -v h="$h" 'BEGIN { exit !(y > 647.9 && y < 648.1 && h > 33.5 && h < 33.7 && x + w / 2 > 639.9 && x + w / 2 < 640.1) }' ||
    fail "chip box $x $y $w $h"
  [ "$(pixel chip.png 640 640)" = "0 0 0" ] || fail "above the chip: $(pixel chip.png 640 640)"
  inside=$(pixel chip.png "$(awk -v x="$x" 'BEGIN { print int(x) + 3 }')" 664)
  # RGB (20, 20, 24) at alpha 219/255.
  awk -v p="$inside" 'BEGIN { split(p, c, " "); exit !(c[1] == 17 && c[2] == 17 && (c[3] == 20 || c[3] == 21)) }' ||
    fail "chip fill: $inside"
  whites=$(convert chip.png -crop "${w%.*}x34+${x%.*}+648" -threshold 80% -format "%[fx:int(mean*w*h)]" info:)
  [ "$whites" -gt 40 ] || fail "no text in the chip ($whites white pixels)"
  "$qmtool" overlay chip "Ctrl" 0 720 chip.png >out.txt 2>log.txt && fail "a zero width was accepted"
  ;;
clicks)
  # Clicks on a grey screen draw rings in the accent #7fd36a around the click point, in a small
  # region at 15 fps. The recording ends when the clicks are over, as a loaded machine can
  # start each xdotool late.
  start_x 1280x800x24
  xsetroot -solid '#404040'
  xdotool mousemove 200 150
  "$qmtool" record 0,0,320,240 out.mp4 --fps 15 --clicks >out.txt 2>log.txt &
  rec=$!
  pids+=("$rec")
  wait_line '^ready'
  wait_line "the input hook runs" log.txt
  # The recording's start with no click: a loaded machine takes a while to encode its first
  # frames, and catches up in batches of repeats that a ring could fall between. Not a wait.
  sleep 2
  # Clicks a person makes, apart enough that each ring shows on its own.
  for _ in 1 2 3 4; do xdotool click 1; sleep 0.6; done
  sleep 1  # the recording's end after the last ring, not a wait
  kill -INT "$rec"
  wait "$rec" || fail "record failed"
  expect_line "^finished out.mp4" out.txt
  # Per frame, the pixels of the line from the click point 32 to the right, which every
  # ring crosses as it grows: tinted when one of them leans to the accent, plain when all
  # are the grey.
  line_frames() {
    ffmpeg -v error -i out.mp4 -vf "format=rgb24,crop=32:1:200:150" -f rawvideo -pix_fmt rgb24 - | od -An -v -tu1 -w96
  }
  tinted=$(line_frames | awk '{ for (i = 1; i <= NF; i += 3) if ($(i + 1) > $i + 25 && $(i + 1) > $(i + 2) + 25) { n++; break } } END { print n + 0 }')
  # A ring is dark enough to count for its first quarter second: 3 or 4 frames a click.
  [ "$tinted" -ge 8 ] || fail "$tinted frames tinted with the accent"
  plain=$(line_frames | awk '{ for (i = 1; i <= NF; i += 3) if ($i >= 80 || $(i + 1) >= 80) next; n++ } END { print n + 0 }')
  [ "$plain" -ge 10 ] || fail "the ring never went away ($plain plain frames)"
  composed=$(sed -n 's/.*recording frames: composed \([0-9]*\).*/\1/p' log.txt)
  [ "${composed:-0}" -ge 8 ] || fail "composed frames: ${composed:-none}"
  ;;
keys)
  # A shortcut typed into a focused GTK entry shows a chip when an accessibility bus says the
  # entry is no password field; without the bus there is no password watch, said once, and the
  # chips show.
  start_x 800x600x24
  xsetroot -solid '#808080'
  start_wm
  chip_frames() { frame_pixels out.mp4 320 412 | awk '$1 < 70 && $2 < 70 { n++ } END { print n + 0 }'; }
  # The recording ends 2 s after the last shortcut, however late a loaded machine started it.
  # A command given runs once the recording listens, before the shortcuts.
  record_keys() {
    # The files of an earlier recording go first: its log already says the hook runs, and the
    # new process may open the log only after the wait below has looked at it.
    rm -f out.txt log.txt out.mp4
    "$qmtool" record 0,0,640,480 out.mp4 --seconds 600 --fps 30 --keys >out.txt 2>log.txt &
    rec=$!
    wait_line "the input hook runs" log.txt
    "$@"
    xdotool key ctrl+s
    sleep 0.3  # a person's pause between two shortcuts
    xdotool key ctrl+s
    sleep 2  # the recording's end after the chips, not a wait
    kill -INT "$rec"
    wait "$rec" || fail "record failed"
  }
  unset AT_SPI_BUS_ADDRESS
  export DBUS_SESSION_BUS_ADDRESS=disabled:
  record_keys
  n=$(chip_frames)
  [ "$n" -ge 10 ] || fail "$n frames show the chip without an accessibility bus"
  [ "$(grep -c '^WARN .*password focus watch unavailable: the accessibility bus cannot be reached$' log.txt)" = 1 ] ||
    fail "the missing password watch is not said once at Warn"

  eval "$(dbus-launch --sh-syntax)"
  pids+=("$DBUS_SESSION_BUS_PID")
  cat >window.py <<'PY'
import gi
gi.require_version('Gtk', '3.0')
from gi.repository import Gtk, GLib
w = Gtk.Window(title="Typing")
w.set_default_size(300, 80)
e = Gtk.Entry()
w.add(e)
w.connect("destroy", Gtk.main_quit)
w.show_all()
def focus():
    w.present()
    e.grab_focus()
    print("ready", flush=True)
    return False
GLib.timeout_add(300, focus)
Gtk.main()
PY
  # The system python, whose GTK bindings install-deps adds.
  /usr/bin/python3 window.py >window.txt 2>/dev/null &
  pids+=($!)
  wait_line ready window.txt
  wait_for "the entry's window to have the focus" '[ "$(xdotool getwindowfocus getwindowname 2>/dev/null || true)" = Typing ]'
  record_keys
  n=$(chip_frames)
  [ "$n" -ge 10 ] || fail "$n frames show the chip"
  grep -q "password focus watch unavailable" log.txt && fail "no password watch"

  # With the bus running, the focus in a window of a program that says nothing on it (xterm) is
  # in no password field: the chips show, whether that window had the focus from the start or
  # took it from the entry during the recording.
  xterm -title Plain -geometry 40x5+400+300 2>/dev/null &
  pids+=($!)
  plain=$(wait_window '^Plain$')
  wait_mapped Plain
  focus() {
    local _name=$2
    xdotool windowactivate --sync "$1" >/dev/null 2>&1
    wait_for "the window $_name to have the focus" '[ "$(xdotool getwindowfocus getwindowname 2>/dev/null || true)" = "$_name" ]'
  }
  focus "$plain" Plain
  record_keys
  n=$(chip_frames)
  [ "$n" -ge 10 ] || fail "$n frames show the chip with a window of no accessibility focused"
  grep -q "password focus watch unavailable" log.txt && fail "no password watch"
  focus "$(wait_window '^Typing$')" Typing
  record_keys focus "$plain" Plain
  n=$(chip_frames)
  [ "$n" -ge 10 ] || fail "$n frames show the chip after the focus left the entry for a window of no accessibility"
  ;;
webcam)
  # A picture file as the camera: its centre square in the bottom-right bubble (diameter 160,
  # margin 19 at 480 rows), over the grey screen.
  start_x 1280x800x24
  xsetroot -solid '#404040'
  convert -size 320x240 xc:'#ff0000' -fill '#0000ff' -draw "rectangle 0,0 79,239" cam.png
  "$qmtool" record 0,0,640,480 out.mp4 --seconds 2 --webcam-file cam.png >out.txt 2>log.txt || fail "record failed"
  expect_line "^finished out.mp4" out.txt
  ffmpeg -v error -y -ss 1.5 -i out.mp4 -frames:v 1 frame.png
  read -r r g b <<<"$(pixel frame.png 541 381)"
  [ "$r" -gt 200 ] && [ "$g" -lt 50 ] && [ "$b" -lt 50 ] || fail "bubble centre: $r $g $b"
  read -r r g b <<<"$(pixel frame.png 470 381)"  # the blue left sixth of the centre square
  [ "$b" -gt 200 ] && [ "$r" -lt 50 ] || fail "bubble left: $r $g $b"
  read -r r g b <<<"$(pixel frame.png 463 303)"  # outside the circle, inside its square
  [ "$r" -lt 90 ] && [ "$b" -lt 90 ] || fail "bubble corner: $r $g $b"
  [ "$(pixel frame.png 300 200)" = "64 64 64" ] || fail "the screen: $(pixel frame.png 300 200)"
  # A file that cannot be read fails the start.
  "$qmtool" record 0,0,640,480 bad.mp4 --seconds 1 --webcam-file missing.png >out.txt 2>log.txt && fail "record succeeded"
  expect_line "^error webcam: webcam RGB32 output: cannot open missing.png$" out.txt
  ;;
*)
  echo "unknown case $case_name" >&2
  exit 2
  ;;
esac
echo "ok [$case_name]"
