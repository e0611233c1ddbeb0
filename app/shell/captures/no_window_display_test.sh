#!/usr/bin/env bash
# A window capture with no window to take, as a user meets it on a private Xvfb with openbox
# where the only window is minimised (openbox then keeps the focus on a small window of its own),
# and where the active window was withdrawn by its program (openbox goes on naming it active):
# the headless command fails with "no foreground window" and writes no file, and the running
# instance shows "No Window to Capture" (read off the screen) and saves nothing. Neither takes the
# window manager's window, nor waits for it to draw.
#   no_window_display_test.sh QUILLMARK
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
quillmark=$1
case_name=no_window
fail_logs="log.txt err.txt toast.txt"
# shellcheck source=../../../record/test_x.sh
source "$here/../../../record/test_x.sh"
on_exit() { stop_own "${instance:-}"; }

instance_home
# The toasts stay until the test has read them, however slowly the machine runs it.
printf '[general]\ntoast_seconds = 3600\n[history]\nfolder = "%s"\n' "$work/shots" >"$APPDATA/Quillmark/config.toml"
start_x 1024x768x24
start_wm --sm-disable

xterm -T qm-minimised -geometry 40x10+40+40 2>/dev/null &
pids+=($!)
wait_mapped qm-minimised
xdotool windowminimize --sync "$(xsearch --onlyvisible --name '^qm-minimised$' | head -1)"
wait_for "openbox to say no window is active" 'xprop -root _NET_ACTIVE_WINDOW | grep -q "# 0x0$"' \
  'xprop -root _NET_ACTIVE_WINDOW'

# No window to take headless: fails with "no foreground window" and writes no file.
expect_no_window() {
  if "$quillmark" window --out "$work/w.png" 2>err.txt; then fail "the headless window capture succeeded ($1)"; fi
  [ ! -e "$work/w.png" ] || fail "the headless window capture wrote $(file -b "$work/w.png") ($1)"
  expect_line "no foreground window" err.txt
}
expect_no_window "every window minimised"

# A program that hides its window (to the tray, say) while it is active withdraws it: openbox
# stops managing it but goes on naming it the active window.
xterm -T qm-withdrawn -geometry 40x10+300+40 2>/dev/null &
pids+=($!)
wait_mapped qm-withdrawn
withdrawn=$(xsearch --onlyvisible --name '^qm-withdrawn$' | head -1)
xdotool windowactivate --sync "$withdrawn"
xdotool windowunmap --sync "$withdrawn"
wait_for "openbox to let the withdrawn window go" '! xprop -root _NET_CLIENT_LIST | grep -q "$(printf "0x%x" "$withdrawn")"'
[ "$(xprop -root _NET_ACTIVE_WINDOW | awk '{print $NF}')" = "$(printf "0x%x" "$withdrawn")" ] ||
  fail "openbox no longer names the withdrawn window active: $(xprop -root _NET_ACTIVE_WINDOW)"
expect_no_window "the active window withdrawn"

"$quillmark" --tray >instance.out 2>&1 &
instance=$!
wait_for "the instance to listen" '[ -S "$XDG_RUNTIME_DIR/QuillMark.IPC.sock" ]'
wait_for "the instance's first frame" 'grep -q "timing: .* first frame" "$log"'
# Whether a toast on screen reads TEXT, as the program's own text recognition reads it.
toast_reads() {
  : >toast.txt
  for t in $(xsearch --onlyvisible --name '^QuillMark\.Toast\.' 2>/dev/null); do
    import -window "$t" toast.png 2>/dev/null && "$quillmark" ocr --file toast.png >>toast.txt 2>/dev/null || true
  done
  grep -q -- "$1" toast.txt
}
toast_reads "No Window to Capture" && fail "a toast read \"No Window to Capture\" before the capture was asked for"
"$quillmark" window
wait_for "the toast \"No Window to Capture\"" 'toast_reads "No Window to Capture"' 'cat toast.txt'
saved=$(find "$work/shots" -maxdepth 1 -type f)
[ -z "$saved" ] || fail "the instance saved $saved"
! grep -q "did not draw" "$log" || fail "the capture waited for a window to draw"
echo "PASS [$case_name]"
