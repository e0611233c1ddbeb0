#!/usr/bin/env bash
# Toasts, pins and the tour as a user meets them: qmtool shows them on an X server of the case's
# own with openbox, xdotool drives them, and xprop, xclip and the printed commands read them back.
#   floating_display_test.sh QMTOOL CASE
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
qmtool=$1
case_name=$2
fail_logs="out.txt demo.txt"
# shellcheck source=../../record/test_x.sh
source "$here/../../record/test_x.sh"
apid= dpid=
on_exit() { stop_own "$apid" "$dpid"; }
export HOME=$work XDG_CONFIG_HOME=$work/config XDG_DATA_HOME=$work/data MESA_SHADER_CACHE_DISABLE=true
unset DBUS_SESSION_BUS_ADDRESS
mkdir -p "$XDG_CONFIG_HOME/Quillmark"
config="$XDG_CONFIG_HOME/Quillmark/config.toml"

start_x 1600x1000x24
# pin_bare: the pin on a desktop without a window manager.
if [ "$case_name" != pin_bare ]; then
  start_wm
  wait_for "the work area" 'xprop -root _NET_WORKAREA 2>/dev/null | grep -q ='
fi
wait_no_window() { local _pattern=$1; wait_for "no window named \"$_pattern\"" '[ -z "$(xsearch --name "$_pattern" 2>/dev/null)" ]'; }
# x y w h of a window.
geometry() { eval "$(xdotool getwindowgeometry --shell "$1")"; echo "$X $Y $WIDTH $HEIGHT"; }
# Waits until window $1 is on screen at "x y w h" $2, its slide-in ended (a window is mapped only
# once it has painted, and a toast is made at its place before it slides in from below it).
wait_in_place() {
  local _win=$1 _want=$2
  wait_for "window $_win on screen at $_want" 'xwininfo -id "$_win" 2>/dev/null | grep -q IsViewable && [ "$(geometry "$_win")" = "$_want" ]' \
    'echo "at $(geometry "$_win")"'
}
read -r wx wy ww wh < <(xprop -root _NET_WORKAREA 2>/dev/null | sed 's/.*= //; s/,//g' | awk '{print $1, $2, $3, $4}') || true

# A 300 x 200 test image: pixel (x, y) is (x % 256, y % 256, x * y % 256).
test_image() {
  python3 - <<'PY'
import struct, zlib
w, h = 300, 200
rows = [b"\0" + bytes(v for x in range(w) for v in (x % 256, y % 256, (x * y) % 256, 255)) for y in range(h)]
def chunk(t, d): return struct.pack(">I", len(d)) + t + d + struct.pack(">I", zlib.crc32(t + d))
open("in.png", "wb").write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 6, 0, 0, 0)) +
                           chunk(b"IDAT", zlib.compress(b"".join(rows))) + chunk(b"IEND", b""))
PY
}
# "R G B" of one screen pixel.
pixel() { import -window root -crop "1x1+$1+$2" -depth 8 rgb:- | od -An -tu1 | xargs; }
# Whether pixel $1 $2 is within 2 of the colour "$3".
pixel_near() { local got; got=$(pixel "$1" "$2"); awk -v a="$got" -v b="$3" 'BEGIN { split(a, x, " "); split(b, y, " ");
  for (i = 1; i <= 3; i++) { d = x[i] - y[i]; if (d < -2 || d > 2) exit 1 } }'; }
# A click as a person makes it: the pointer to the point, the button down, then up.
click_at() { xdotool mousemove "$1" "$2"; xdotool mousedown 1; xdotool mouseup 1; }

case "$case_name" in
toasts)
  # The toasts outlive the test however slowly the machine runs it: the default 6 s could end
  # one before its checks (or the click on it) came.
  printf '[general]\ntoast_seconds = 3600\n' >"$config"
  # A focused window of another program first.
  # It outlives the test (the cleanup ends it): a demo that ended first would take the focus
  # with it.
  "$qmtool" widgets-demo 3600 >demo.txt 2>&1 &
  dpid=$!
  demo=$(wait_window "^QuillMark.WidgetsDemo$")
  # The demo's second window, mapped later: on screen, so that the focus it takes when the window
  # manager maps it is taken before the demo's first window is given the focus below.
  wait_for "the demo's second window on screen" '[ -n "$(xsearch --onlyvisible --name "^QuillMark.WidgetsDemo.2$" 2>/dev/null)" ]'
  wait_for "the demo window to take the focus" 'xdotool windowactivate "$demo" 2>/dev/null || true; [ "$(xdotool getwindowfocus)" = "$demo" ]'
  focus=$demo
  "$qmtool" toast notice --title Note --body Body --count 7 >out.txt 2>&1 &
  apid=$!
  wait_line "^shown 7 0$"
  grep -qx "closed 1" out.txt || fail "the first toast was not evicted"
  wait_no_window '^QuillMark.Toast.1$'
  for n in 2 3 4 5 6 7; do
    slot=$(( n == 7 ? 0 : n - 1 ))
    w=$(wait_window "^QuillMark.Toast.$n$")
    want="$((wx + ww - 16 - 380)) $((wy + wh - (16 + slot * 140 + 96))) 380 96"
    wait_in_place "$w" "$want"
    xprop -id "$w" _NET_WM_WINDOW_TYPE | grep -q NOTIFICATION || fail "toast $n is not a notification"
  done
  now=$(xdotool getwindowfocus)
  [ "$now" = "$focus" ] || fail "showing the toasts moved the focus to $now ($(xdotool getwindowname "$now" 2>/dev/null || true)) from $focus"
  # The dismiss button of the newest toast: closed, and the focus stays.
  read -r x y _ _ < <(geometry "$(wait_window '^QuillMark.Toast.7$')")
  xdotool mousemove $((x + 380 - 22)) $((y + 22)) click 1
  wait_line "^closed 7$"
  [ "$(xdotool getwindowfocus)" = "$focus" ] || fail "the click moved the focus"
  ;;
folder)
  "$qmtool" toast capture --item 7 --editable >out.txt 2>&1 &
  apid=$!
  w=$(wait_window '^QuillMark.Toast.1$')
  # Clicked once it is in place.
  want="$((wx + ww - 16 - 380)) $((wy + wh - 16 - 130)) 380 130"
  wait_in_place "$w" "$want"
  read -r x y _ _ < <(geometry "$w")
  xdotool mousemove $((x + 380 - 36 - 30 + 14)) $((y + 22)) click 1
  wait_line "^RevealItem 7$"
  wait_line "^closed 1$"
  ;;
pin)
  test_image
  "$qmtool" pin in.png --name Shot --rect 400,300,300,200 >out.txt 2>&1 &
  apid=$!
  w=$(wait_window '^Pin: Shot$')
  wait_in_place "$w" "400 262 300 238"
  wait_for "the pin above other windows" 'xprop -id "$w" _NET_WM_STATE | grep -q ABOVE'
  # One notch at image point (150, 100): 110 % about that point.
  xdotool mousemove 550 400 click 4
  wait_in_place "$w" "385 252 330 258"
  # A 3-px drag moves nothing; then a 50-px drag moves it by 50 (to 438 had the 3-px drag
  # moved it). The pauses are a person's: holding the button before moving.
  xdotool mousemove 550 400 mousedown 1; sleep 0.2; xdotool mousemove 553 400; sleep 0.3; xdotool mouseup 1
  xdotool mousedown 1; sleep 0.2
  for i in 1 2 3 4 5; do xdotool mousemove $((553 + i * 10)) 400; sleep 0.05; done
  sleep 0.3; xdotool mouseup 1
  wait_in_place "$w" "435 252 330 258"
  # A drag made while the pin's process is held up, as on a busy machine: the press, the moves and
  # the release all wait in its queue, and the pin still moves by the whole 20 px the pointer went.
  kill -STOP "$apid"
  xdotool mousemove 600 400 mousedown 1 mousemove 610 410 mousemove 620 420 mouseup 1
  kill -CONT "$apid"
  wait_in_place "$w" "455 272 330 258"
  # After a click, Ctrl+C puts the file's pixels on the clipboard.
  xdotool mousemove 600 400 click 1
  wait_for "the pin to have the focus" '[ "$(xdotool getwindowfocus)" = "$w" ]'
  xdotool key ctrl+c
  wait_line "^Notify Copied|Shot is ready to paste.|0$"
  xclip -selection clipboard -t image/png -o >clip.png || fail "no image/png on the clipboard"
  [ "$(convert in.png -depth 8 rgba:- | md5sum)" = "$(convert clip.png -depth 8 rgba:- | md5sum)" ] || fail "clipboard pixels differ"
  xdotool key Escape
  wait_line "^closed$"
  ;;
pin_bare)
  # Without a window manager the pin moves itself with a drag, whether the keys follow the pointer
  # or another program holds the focus: the press that gives the pin the keyboard does not end the
  # drag. After a click the keys are the pin's, and Escape closes it.
  test_image
  "$qmtool" pin in.png --name Shot --rect 400,300,300,200 >out.txt 2>&1 &
  apid=$!
  w=$(wait_window '^Pin: Shot$')
  wait_in_place "$w" "400 262 300 238"
  drag_by_50() {
    xdotool mousemove "$1" 400 mousedown 1; sleep 0.2
    for i in 1 2 3 4 5; do xdotool mousemove $(($1 + i * 10)) 400; sleep 0.05; done
    sleep 0.3; xdotool mouseup 1
  }
  drag_by_50 550
  wait_in_place "$w" "450 262 300 238"
  xmessage -geometry +1000+600 -buttons "" "another program" 2>/dev/null &
  pids+=($!)
  other=$(wait_window '^xmessage$')
  wait_for "the other program to have the focus" 'xdotool windowfocus --sync "$other" 2>/dev/null; [ "$(xdotool getwindowfocus)" = "$other" ]'
  drag_by_50 600
  wait_in_place "$w" "500 262 300 238"
  wait_for "the pin to have the focus" '[ "$(xdotool getwindowfocus)" = "$w" ]'
  xdotool key Escape
  wait_line "^closed$"
  ;;
pin_toolbar)
  # Each button of the toolbar strip above the image takes a click, though the whole pin is
  # one area that drags it (the buttons lie on top of it).
  test_image
  "$qmtool" pin in.png --name Shot --item 5 --rect 400,300,300,200 >out.txt 2>&1 &
  apid=$!
  w=$(wait_window '^Pin: Shot$')
  wait_in_place "$w" "400 262 300 238"
  # Image pixel (200, 100) is (200, 100, 32) at full opacity.
  xdotool mousemove 600 400
  wait_for "image pixel (200, 100, 32)" 'pixel_near 600 400 "200 100 32"'
  # Opacity (the first button, 417 279): 80 %, which the button's own label then says instead of
  # 100 % (the hint over the picture says it too, but only for 0.9 s, which a screen read on a
  # busy machine can miss). No compositing manager runs to blend the picture with the desktop, so
  # it is still drawn whole: the pixel keeps its colour, never darkened towards black.
  # The label is read with the pointer off the button, once the button no longer shows itself
  # hovered (its top-left corner, above the label, as before the click).
  opacity_label() { import -window root -crop 26x14+404+272 -depth 8 rgb:- | md5sum; }
  label_before=$(opacity_label) corner_before=$(pixel 406 268)
  click_at 417 279
  xdotool mousemove 600 400
  wait_for "the opacity button to show 80 %" \
    '[ "$(pixel 406 268)" = "$corner_before" ] && [ "$(opacity_label)" != "$label_before" ]' \
    'echo "corner $(pixel 406 268), before $corner_before"'
  pixel_near 600 400 "200 100 32" || fail "the picture changed at 80 % opacity: $(pixel 600 400)"
  import -window root pin_toolbar.png
  # Edit, Copy, then Close at the strip's right end.
  click_at 449 279
  wait_line "^EditItem 5$"
  click_at 481 279
  wait_line "^Notify Copied|Shot is ready to paste.|0$"
  click_at 683 279
  wait_line "^closed$"
  for line in "^EditItem 5$" "^Notify Copied" "^closed$"; do
    [ "$(grep -c "$line" out.txt)" = 1 ] || fail "each click acts once"
  done
  ;;
tour)
  wait_focused() { local _win=$1; wait_for "window $_win to have the focus" '[ "$(xdotool getwindowfocus)" = "$_win" ]'; }
  tour_ended() {
    wait_for "qmtool tour to end" '! kill -0 "$apid" 2>/dev/null'
    wait "$apid" || fail "qmtool tour failed"
    apid=
  }
  # Keys reach the tour once it has the focus; typed quickly, each press turns its page.
  "$qmtool" tour >out.txt 2>&1 &
  apid=$!
  w=$(wait_window "^Welcome to Quillmark$")
  # The tour stands in the middle of the work area, its frame wholly on it. xwininfo tells the
  # inner window's place on the screen (xdotool adds the frame's offset to a decorated one).
  inner() { xwininfo -id "$1" | awk '/Absolute upper-left X/ {x = $4} /Absolute upper-left Y/ {y = $4}
    /Width:/ {w = $2} /Height:/ {h = $2} END {print x, y, w, h}'; }
  want="$((wx + (ww - 560) / 2)) $((wy + (wh - 450) / 2)) 560 450"
  wait_for "the tour at $want" '[ "$(inner "$w")" = "$want" ]'
  wait_focused "$w"
  xdotool key Right Right Return
  wait_line "^saved$"
  tour_ended
  grep -qx "tour_seen = true" "$config" || fail "tour_seen not written"
  cp "$config" before.toml
  "$qmtool" tour >out.txt 2>&1 &
  apid=$!
  w=$(wait_window "^Welcome to Quillmark$")
  wait_focused "$w"
  xdotool key Escape
  tour_ended
  cmp -s before.toml "$config" || fail "closing a seen tour changed config.toml"
  ! grep -q saved out.txt || fail "a seen tour saved the settings"
  ;;
*) fail "unknown case" ;;
esac
echo "ok [$case_name]"
