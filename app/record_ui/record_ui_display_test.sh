#!/usr/bin/env bash
# The recording windows as a user meets them: `qmtool record-ui` on a private Xvfb with openbox,
# driven by xdotool, read back through its printed commands, xprop, xwininfo and screenshots.
#   record_ui_display_test.sh QMTOOL CASE
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
qmtool=$1
case_name=$2
fail_logs="out.txt log.txt"
# shellcheck source=../../record/test_x.sh
source "$here/../../record/test_x.sh"

# "R G B" of one pixel of the screen shot `shot.png`.
pixel() { convert "${3:-shot.png}" -format "%[fx:int(255*p{$1,$2}.r)] %[fx:int(255*p{$1,$2}.g)] %[fx:int(255*p{$1,$2}.b)]" info:; }
wait_viewable() { local _win=$1; wait_for "window $_win on screen" 'xwininfo -id "$_win" 2>/dev/null | grep -q IsViewable'; }
active() { xprop -root _NET_ACTIVE_WINDOW 2>/dev/null | awk '{print $NF}'; }
# A window below that prints "hit" when its one button is clicked; sets bx, by to the button's
# centre and target to its window.
start_target() {
  xmessage -geometry +500+300 -buttons hit -print "below" >target.txt 2>/dev/null &
  pids+=($!)
  target=$(wait_window xmessage)
  # The button is the window's last child; its place once the window manager has placed it.
  button() {
    xwininfo -id "$target" -tree | grep -E '^ +0x' | tail -1 |
      sed -E 's/.* ([0-9]+)x([0-9]+)[+-][0-9]+[+-][0-9]+ +\+(-?[0-9]+)\+(-?[0-9]+).*/\1 \2 \3 \4/'
  }
  focus_target
  # Placed once three looks in a row agree.
  last= same=0
  wait_for "the target's button to settle" 'now=$(button); if [ "$now" = "$last" ]; then same=$((same + 1)); else same=0; fi; last=$now; [ $same -ge 3 ]'
  read -r w h ax ay <<<"$now"
  bx=$((ax + w / 2))
  by=$((ay + h / 2))
}
# Gives the target window the focus and waits until the window manager says so.
focus_target() {
  want=$(printf '0x%x' "$target")
  wait_for "the target window to get the focus" 'xdotool windowactivate "$target" 2>/dev/null || true; [ "$(active)" = "$want" ]'
}
start_desktop() {
  start_x 1280x800x24
  xsetroot -solid '#3060a0'
  start_wm
}
run() {
  "$qmtool" record-ui "$@" >out.txt 2>log.txt &
  tool=$!
  pids+=($tool)
}
finished() { wait_for "qmtool to end" '! kill -0 "$tool" 2>/dev/null'; }

# The trim window's client rectangle (X Y W H) and its filmstrip: left and right ends L and R,
# width sw, middle line sy (the layout of the trim panel at one pixel per point).
trim_geometry() {
  # Place, size and map state from one look: two looks could straddle the map.
  wait_for "the trim window on screen" 'read -r X Y W H M < <(xwininfo -id "$win" | awk '"'"'/Absolute upper-left X/ {x=$NF} /Absolute upper-left Y/ {y=$NF}
      /Width:/ {w=$NF} /Height:/ {h=$NF} /Map State:/ {m=$NF} END {print x, y, w, h, m}'"'"'); [ "$W" -gt 100 ] && [ "$M" = IsViewable ]'
  L=$((X + 20)) R=$((X + W - 20)) sw=$((W - 40)) sy=$((Y + H - 160))
  # The window has painted once it is no longer the blank of a new window.
  wait_pixel $((X + 20)) $((Y + 26)) "!=" "0 0 0"
}
# The trim window over a 10 s clip on a fresh desktop.
start_trim() {
  start_desktop
  ffmpeg -v error -f lavfi -i testsrc=size=320x180:rate=30:duration=10 -pix_fmt yuv420p -c:v libx264 clip.mp4
  run trim clip.mp4
  win=$(wait_window "Quillmark Trim")
  trim_geometry
}
pixel_at() { import -window root -crop "1x1+$1+$2" -depth 8 rgb:- | od -An -tu1 | xargs; }
# Waits until pixel $1 $2 is ($3 "=") or is not ($3 "!=") the colour $4.
wait_pixel() {
  local _x=$1 _y=$2 _op=$3 _colour=$4
  wait_for "pixel $_x $_y $_op $_colour" '[ "$(pixel_at "$_x" "$_y")" "$_op" "$_colour" ]'
}

case "$case_name" in
countdown)
  start_desktop
  start_target
  focus_target
  import -window root before.png
  # A recording countdown centred on the target's button: its disc is over the button. It
  # outlasts the checks below however slowly the machine runs them.
  run countdown 3600 record "$((bx - 100)),$((by - 90)),200,200"
  win=$(wait_window QuillMark.Countdown)
  wait_viewable "$win"
  xprop -id "$win" _NET_WM_WINDOW_TYPE | grep -q UTILITY || fail "not a utility window"
  xprop -id "$win" _NET_WM_STATE | grep -q ABOVE || fail "not above"
  xprop -id "$win" WM_HINTS | grep -q "input focus: False" || fail "takes the focus"
  [ "$(active)" = "$(printf '0x%x' "$target")" ] || fail "the countdown took the focus"
  # What was below shows at the corners (no compositor here: the window is shaped to its disc).
  eval "$(xdotool getwindowgeometry --shell "$win")"
  import -window root shot.png
  # The window is the 220-pixel square with an 8-pixel margin at its sides and top, so that the
  # disc (centred 100 below the square's top) is whole.
  [ "$WIDTH" = 236 ] && [ "$HEIGHT" = 228 ] || fail "window ${WIDTH}x${HEIGHT}"
  for at in "$((X + 2)) $((Y + 2))" "$((X + 233)) $((Y + 2))" "$((X + 2)) $((Y + 158))" "$((X + 233)) $((Y + 158))"; do
    # shellcheck disable=SC2086
    [ "$(pixel $at)" = "$(pixel $at before.png)" ] || fail "corner $at: $(pixel $at) over $(pixel $at before.png)"
  done
  [ "$(pixel $((X + 118)) $((Y + 108)))" != "$(pixel $((X + 118)) $((Y + 108)) before.png)" ] || fail "no disc"
  # A click on the disc reaches the window below.
  xdotool mousemove "$bx" "$by" click 1
  wait_line hit target.txt
  # Escape while another window has the focus cancels it.
  xdotool key Escape
  finished
  [ "$(cat out.txt)" = "RecordCancel" ] || fail "wanted RecordCancel"
  ;;
escape)
  start_desktop
  start_target
  focus_target
  # Held down at creation: nothing; released and pressed again: DelayCancel.
  xdotool keydown Escape
  run countdown 30 delayed  # the longest delay, which outlasts the checks below
  # On screen, it has painted: it has looked at the key while it was held.
  win=$(wait_window QuillMark.Countdown)
  wait_viewable "$win"
  xdotool keyup Escape
  sleep 0.3  # a person's pause between letting go and pressing again
  [ ! -s out.txt ] || fail "a held Escape cancelled"
  xdotool key Escape
  finished
  [ "$(cat out.txt)" = "DelayCancel" ] || fail "wanted DelayCancel"
  # The count runs out: the stand-in shell ends it.
  run countdown 1 delayed
  finished
  [ "$(cat out.txt)" = "ended" ] || fail "wanted ended"
  ;;
hud)
  start_desktop
  start_target
  focus_target
  focus=$(active)
  # The region's left edge runs 2 pixels right of the button: the frame's ring lies on it.
  run hud "$((bx + 2)),$((by - 100)),400,200"
  win=$(wait_window QuillMark.RecordHud)
  frame=$(wait_window QuillMark.RecordFrame)
  wait_viewable "$win"
  wait_viewable "$frame"
  xprop -id "$win" WM_HINTS | grep -q "input focus: False" || fail "the controls take the focus"
  eval "$(xdotool getwindowgeometry --shell "$win")"
  # Pause, then Stop; the focus stays where it was.
  xdotool mousemove $((X + 94)) $((Y + 22)) click 1
  wait_line RecordPause out.txt
  [ "$(active)" = "$focus" ] || fail "the controls took the focus"
  import -window root shot.png
  # Dashes in the error red on the ring, the desktop inside the region.
  red=$(convert shot.png -crop "4x200+$((bx - 2))+$((by - 100))" -fx "r>0.8 && g<0.5 && b<0.5 ? 1 : 0" -format "%[fx:int(mean*w*h)]" info:)
  [ "$red" -gt 100 ] || fail "no red dashes on the ring ($red)"
  [ "$(pixel $((bx + 100)) "$by")" = "48 96 160" ] || fail "the frame covers the region: $(pixel $((bx + 100)) "$by")"
  # A click on the ring reaches the window below.
  xdotool mousemove "$bx" "$by" click 1
  wait_line hit target.txt
  xdotool mousemove $((X + 308)) $((Y + 22)) click 1
  finished
  [ "$(tr '\n' ' ' <out.txt)" = "RecordPause RecordStop " ] || fail "commands: $(cat out.txt)"
  ;;
hud_drag | hud_drag_bare)
  # A drag on the bar's background moves the controls with the pointer, keeping the place of the
  # press under it, with the window manager's move and, without a manager, by themselves; once
  # the button is up the bar stays and its buttons answer there.
  start_x 1280x800x24
  xsetroot -solid '#3060a0'
  [ "$case_name" = hud_drag ] && start_wm
  run hud 400,200,800,500
  win=$(wait_window QuillMark.RecordHud)
  wait_viewable "$win"
  eval "$(xdotool getwindowgeometry --shell "$win")"
  [ "$X,$Y" = "400,710" ] || fail "the controls opened at $X,$Y"
  # The status line's right end: the bar's background, no control.
  xdotool mousemove $((X + 300)) $((Y + 60)) mousedown 1
  for step in 1 2 3 4 5 6 7 8 9 10; do xdotool mousemove $((X + 300 - 20 * step)) $((Y + 60 - 30 * step)); done
  # The move may begin after the last step on a busy machine: the pointer goes on trembling by a
  # pixel at the end until the bar is there.
  at() { eval "$(xdotool getwindowgeometry --shell "$win")"; [ "$X,$Y" = "$1" ]; }
  wait_for "the controls to follow the pointer" 'xdotool mousemove 501 471 mousemove 500 470; at 200,410' 'echo "they are at $X,$Y"'
  xdotool mouseup 1
  xdotool mousemove 600 100
  at 200,410 || fail "the controls went on moving without the button: $X,$Y"
  # A drag made while the controls' process is held up, as on a busy machine: the press, the moves
  # and the release all wait in its queue, and the controls still go the whole way the pointer
  # went, by (100, 50).
  kill -STOP "$tool"
  xdotool mousemove 500 470 mousedown 1 mousemove 520 480 mousemove 560 500 mousemove 600 520 mouseup 1
  kill -CONT "$tool"
  wait_for "the controls to go where the drag ended" 'at 300,460' 'echo "they are at $X,$Y"'
  # A quick flick: the pointer goes the whole way before the controls see the drag and stays still
  # until the release, and the controls still go the whole way, by (-100, -50).
  xdotool mousemove 600 520 mousedown 1 mousemove 500 470
  sleep 0.5
  xdotool mouseup 1
  wait_for "the controls to go where the flick ended" 'at 200,410' 'echo "they are at $X,$Y"'
  xdotool mousemove 600 100
  xdotool mousemove $((X + 308)) $((Y + 22)) click 1
  finished
  [ "$(cat out.txt)" = "RecordStop" ] || fail "commands: $(cat out.txt)"
  ;;
hud_record)
  start_desktop
  xdotool mousemove 1000 700
  run hud 100,100,480,320 --record rec.mp4
  win=$(wait_window QuillMark.RecordHud)
  wait_viewable "$win"
  sleep 3  # the length of the recording, not a wait
  eval "$(xdotool getwindowgeometry --shell "$win")"
  xdotool mousemove $((X + 308)) $((Y + 22)) click 1
  finished
  expect_line "^RecordStop" out.txt
  expect_line "^finished rec.mp4" out.txt
  # No frame of the recording shows red.
  reds=$(ffmpeg -v error -i rec.mp4 -vf "format=rgb24" -f rawvideo - | od -An -v -tu1 -w3 |
    awk '$1 > 200 && $2 < 90 && $3 < 90 { n++ } END { print n + 0 }')
  [ "$reds" = 0 ] || fail "$reds red pixels in the recording"
  ;;
trim)
  start_trim
  xdotool windowactivate --sync "$win"
  top=$(pixel_at $((X + W / 2)) $((Y + 8)))
  # A person's pace between the keys.
  key() { xdotool key "$1"; sleep 0.15; }
  for _ in 1 2 3; do key shift+Right; done
  key i
  for _ in 1 2 3 4; do key shift+Right; done
  key o
  # Alt+F4 leaves it open, with the save prompt; Escape closes the prompt.
  key alt+F4
  wait_pixel $((X + W / 2)) $((Y + 8)) "!=" "$top"
  xsearch --name "Quillmark Trim" >/dev/null || fail "Alt+F4 closed the window"
  import -window root shot.png
  key Escape
  wait_pixel $((X + W / 2)) $((Y + 8)) "=" "$top"
  key Return
  finished
  [ "$(cat out.txt)" = "TrimDone 3.000 7.000 gif=0 mp4=1" ] || fail "wanted the range 3 to 7 s"
  ;;
trim_handles)
  # Both handles dragged as a person drags: the button down on the handle, one jump of the
  # pointer, the button up. Each handle lies over the filmstrip and takes the press there.
  start_trim
  drag() { xdotool mousemove "$1" "$sy"; xdotool mousedown 1; xdotool mousemove "$2" "$sy"; xdotool mouseup 1; }
  drag "$R" $((L + sw * 7 / 10))
  drag "$L" $((L + sw * 3 / 10))
  import -window root trim_handles.png
  xdotool windowactivate --sync "$win"
  xdotool key Return
  finished
  read -r _ start end _ <out.txt
  awk -v a="$start" -v b="$end" 'BEGIN { exit !(a > 2.95 && a < 3.05 && b > 6.95 && b < 7.05) }' ||
    fail "wanted the range 3 to 7 s"
  ;;
trim_focus)
  # Tab gives the in handle the keyboard focus, and the window's keys do nothing then (an O and
  # a Return that acted would export 0 to 0.2 s and lock the window). A click on the filmstrip
  # gives no focus and takes the handle's: the keys act after each click.
  start_trim
  xdotool windowactivate --sync "$win"
  xdotool key --delay 200 Tab o Return
  xdotool mousemove $((L + sw * 3 / 10)) "$sy" click 1
  xdotool key i
  xdotool mousemove $((L + sw * 7 / 10)) "$sy" click 1
  xdotool key --delay 200 o Return
  finished
  read -r _ start end _ <out.txt
  awk -v a="$start" -v b="$end" 'BEGIN { exit !(a > 2.95 && a < 3.05 && b > 6.95 && b < 7.05) }' ||
    fail "wanted one export of 3 to 7 s: $(cat out.txt)"
  ;;
trim_escape)
  # Escape opens the save prompt and it stays open; a Return there exports nothing. Once the
  # prompt is closed the window's keys work again.
  start_trim
  xdotool windowactivate --sync "$win"
  top=$(pixel_at $((X + W / 2)) $((Y + 8)))
  xdotool key Escape
  wait_pixel $((X + W / 2)) $((Y + 8)) "!=" "$top"
  import -window root trim_prompt.png
  xdotool key Return
  xdotool key Escape
  wait_pixel $((X + W / 2)) $((Y + 8)) "=" "$top"
  xdotool key shift+Right shift+Right shift+Right i Return
  finished
  [ "$(cat out.txt)" = "TrimDone 3.000 10.000 gif=0 mp4=1" ] || fail "wanted one export of 3 to 10 s"
  ;;
trim_page_keys)
  # Page Up, Page Down, Home and End focus no button: the keys after them stay the window's. A
  # focused Play or Save MP4 would take the I and O, the arrows and the Return (a Save MP4
  # button pressed by it would export the whole clip).
  start_trim
  xdotool windowactivate --sync "$win"
  xdotool key --delay 200 shift+Right shift+Right shift+Right Prior i Next Home \
    shift+Right shift+Right shift+Right shift+Right End o Return
  finished
  [ "$(cat out.txt)" = "TrimDone 3.000 7.000 gif=0 mp4=1" ] || fail "wanted one export of 3 to 7 s: $(cat out.txt)"
  ;;
scroll)
  start_desktop
  start_target
  focus_target
  focus=$(active)
  xdotool keydown Escape
  run scroll 100,100,600,300
  win=$(wait_window QuillMark.ScrollHud)
  wait_viewable "$win"
  xdotool keyup Escape
  sleep 0.3  # a person's pause between letting go and pressing again
  [ ! -s out.txt ] || fail "a held Escape cancelled"
  xprop -id "$win" WM_HINTS | grep -q "input focus: False" || fail "the controls take the focus"
  xdotool key Escape
  finished
  [ "$(cat out.txt)" = "ScrollCancel" ] || fail "wanted ScrollCancel"
  [ "$(active)" = "$focus" ] || fail "the focus moved"
  # Stop Here: one ScrollStop, and the panel closes.
  run scroll 100,100,600,300
  win=$(wait_window QuillMark.ScrollHud)
  wait_viewable "$win"
  eval "$(xdotool getwindowgeometry --shell "$win")"
  xdotool mousemove $((X + 220)) $((Y + 70)) click 1
  finished
  [ "$(cat out.txt)" = "ScrollStop" ] || fail "wanted ScrollStop"
  ;;
*) fail "unknown case" ;;
esac
echo "ok [$case_name]"
