#!/usr/bin/env bash
# The running instance's scrolling capture as a user starts it: `quillmark scroll`, a click on an
# xterm showing the end of a 300-line listing, on a private Xvfb with openbox, ten times in a row.
# The instance runs on one processor that busy loops share, so that the frame closing the
# overlay (and opening the scroll controls) takes long: the wheel turns must still reach the
# terminal, never the overlay that lay over it, so each capture rewinds the listing to its top in
# several passes and steps through all of it.
#   scroll_start_display_test.sh QUILLMARK
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
quillmark=$1
case_name=scroll_start
# shellcheck source=../../../record/test_x.sh
source "$here/../../../record/test_x.sh"
on_exit() { stop_own "${instance:-}"; }

instance_home
printf '[history]\nfolder = "%s"\n[hotkeys]\nregion = "Ctrl+Shift+F1"\nwindow = "Ctrl+Shift+F2"\n' "$work/shots" \
  >"$APPDATA/Quillmark/config.toml"

start_x 1280x800x24
xsetroot -solid '#3060a0'
start_wm --sm-disable

cpu=$(($(nproc) - 1))
taskset -c "$cpu" "$quillmark" --tray >instance.out 2>&1 &
instance=$!
wait_for "the instance to listen" '[ -S "$XDG_RUNTIME_DIR/QuillMark.IPC.sock" ]'
wait_for "the instance's first frame" 'grep -q "timing: .* first frame" "$log"'

title=qm-listing
xterm -T "$title" -fn fixed -geometry 80x36+40+30 -e sh -c \
  "i=1; while [ \$i -le 300 ]; do printf 'line %03d of the long xterm listing tangerine\\n' \$i; i=\$((i+1)); done;
   printf '\\033]2;$title-done\\007'; PS1='\$ ' exec sh -i" &
pids+=($!)
wait_for "the listing" '[ -n "$(xsearch --onlyvisible --name "^$title-done\$" 2>/dev/null)" ]'
eval "$(xdotool getwindowgeometry --shell "$(xsearch --onlyvisible --name "^$title-done\$" | head -1)")"

# The busy loops end on their own should the script be killed.
for _ in 1 2 3 4 5 6 7 8; do
  timeout 600 taskset -c "$cpu" yes >/dev/null &
  pids+=($!)
done

mapped() { grep -c "overlay: mapped with its first frame" "$log" || true; }
closings() { grep -c "surface closed" "$log" || true; }
# The scroll controls open as the overlay takes the click.
controls_shown() { grep -c "QuillMark.ScrollHud: window created" "$log" || true; }
capture_run() {
  local run=$1 from shown controls passes steps closed width
  from=$(($(wc -l <"$log") + 1))
  shown=$(mapped)
  # The pointer rests on the desktop beside the terminal as the overlay opens, then moves onto
  # the terminal and clicks at once, so that a frame of the busy overlay takes the move and the
  # click together: the overlay must still pick the window under the click.
  xdotool mousemove $((X + WIDTH + 100)) $((Y + HEIGHT / 2))
  "$quillmark" scroll
  wait_for "the overlay of run $run" '[ "$(mapped)" -gt "$shown" ]'
  controls=$(controls_shown)
  xdotool mousemove $((X + WIDTH / 2)) $((Y + HEIGHT / 2)) click 1
  wait_for "the overlay of run $run to take the click" '[ "$(controls_shown)" -gt "$controls" ]'
  # The capture ends in the editor, which is mapped as the overlay was.
  wait_for "the capture of run $run in the editor" '[ "$(mapped)" -gt $((shown + 1)) ]' \
    'tail -n +"$from" "$log" | grep -E "scroll|overlay|ScrollHud|clearing|job" | tail -n 12'
  tail -n +"$from" "$log" >run.txt
  passes=$(sed -n 's/.*scroll: rewound to the top in \([0-9]*\) steps.*/\1/p' run.txt)
  steps=$(grep -c "scroll: settled in" run.txt || true)
  echo "run $run: rewound in ${passes:-?} passes, $steps steps"
  # From its end, 300 lines take 4 passes of 15 notches; a first pass lost leaves the listing
  # where it was, taken for its top, and the capture one screen long.
  [ "${passes:-0}" -ge 2 ] || fail "run $run rewound in ${passes:-no} passes: $(grep -E "surface closed|ScrollHud|rewound|overlay" run.txt)"
  [ "$steps" -ge 15 ] || fail "run $run stopped after $steps steps"
  ! grep -q "capture overlay was still on screen" run.txt || fail "run $run gave up waiting for the overlay"
  # The editor takes the keyboard a while after it is mapped on a busy processor; Escape is
  # pressed once it has, so that no press is left over for the next run's overlay.
  wait_for "the editor of run $run to take the keyboard" \
    '[ "$(xdotool getwindowfocus 2>/dev/null)" = "$(xsearch --onlyvisible --name "^QuillMark.Overlay\$" 2>/dev/null | head -1)" ]'
  closed=$(closings)
  if [ "${2:-}" = copy ]; then
    # Copied, the capture is saved into the history folder as well: its pixels are read there.
    xdotool key ctrl+c
    wait_for "the capture of run $run saved" '[ -n "$(ls "$work/shots"/*.png 2>/dev/null)" ]'
  else
    xdotool key Escape
  fi
  wait_for "the editor of run $run to close" '[ "$(closings)" -gt "$closed" ]'
  # Every line once: the same height whatever the window's rows, none doubled or missing, and
  # never the scroll controls stitched in.
  stitched=$(sed -n 's/.*scroll: stitched \([0-9]*x[0-9]*.*\)$/\1/p' run.txt)
  echo "run $run: stitched ${stitched:-nothing}"
  [ -n "$stitched" ] || fail "run $run stitched nothing"
  case "$stitched" in *partial) fail "run $run was marked partial" ;; esac
  # The terminal with its border, never the monitor the pointer was over before it moved.
  width=${stitched%%x*}
  [ "$width" -ge "$WIDTH" ] && [ "$width" -le $((WIDTH + 4)) ] || fail "run $run took $width pixels across, the terminal is $WIDTH"
  [ "$stitched" = "${heights:-$stitched}" ] || fail "run $run stitched $stitched, run 1 $heights"
  heights=$stitched
}
for run in 1 2 3 4 5 6 7 8 9 10; do capture_run "$run"; done
# At 50 rows the terminal is nearly as tall as the screen: the scroll controls find no room above
# or below it and sit inside the region, and the frames must still leave them out.
xdotool windowsize --usehints "$(xsearch --onlyvisible --name "^$title-done\$" | head -1)" 80 50
wait_for "the terminal at 50 rows" '[ "$(xdotool getwindowgeometry --shell "$(xsearch --onlyvisible --name "^$title-done\$" | head -1)" | sed -n "s/^HEIGHT=//p")" -gt 600 ]'
eval "$(xdotool getwindowgeometry --shell "$(xsearch --onlyvisible --name "^$title-done\$" | head -1)")"
capture_run 11 copy
# The scroll controls were never read into a frame: none of their button's green is in the picture.
sleep 1
ffmpeg -v error -i "$(ls "$work/shots"/*.png | head -1)" -f rawvideo -pix_fmt rgb24 - >shot.rgb
green=$(python3 -c '
import sys
d = open("shot.rgb", "rb").read()
print(sum(1 for i in range(0, len(d), 3) if abs(d[i] - 127) < 16 and abs(d[i + 1] - 211) < 16 and abs(d[i + 2] - 106) < 16))')
[ "$green" -eq 0 ] || fail "the scroll controls are in the capture ($green pixels of their green)"
