#!/usr/bin/env bash
# The running instance as a user meets it, on a private Xvfb with openbox: a region recorded with
# `quillmark record` / `quillmark gif` (xdotool drags the region, the countdown runs, the trim
# window saves with Enter), the files read back with ffmpeg; full-screen stills taken with pins
# and toasts open; and a small capture in an Editor Window.
#   recording_display_test.sh QUILLMARK CASE
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
quillmark=$1
case_name=$2
fail_logs="log.txt xmessage.txt"
# shellcheck source=../../../record/test_x.sh
source "$here/../../../record/test_x.sh"
on_exit() {
  # A stopped window manager ends only once it runs again.
  [ -n "${wm_stopped:-}" ] && stop_own -CONT "$wm"
  stop_own "${instance:-}"
  # Lazily: the instance may still hold a file there as it ends.
  [ -n "${mounted:-}" ] && umount -l "$mounted" 2>/dev/null || true
}

instance_home

# Writes the settings: the history folder, the countdown (3 s unless `countdown` says), plus the
# given lines of [general] and [recording].
settings() {
  # Print is the window manager's: the region and window captures take other keys, so that the
  # start shows no notice.
  printf '[general]\n%s\n[recording]\ncountdown_seconds = %s\nsystem_audio = false\n%s\n[history]\nfolder = "%s"\n[hotkeys]\nregion = "Ctrl+Shift+F1"\nwindow = "Ctrl+Shift+F2"\n' \
    "${1:-}" "${countdown:-3}" "${2:-}" "$work/shots" >"$APPDATA/Quillmark/config.toml"
}
start_desktop() {
  start_x 1280x800x24
  xsetroot -solid '#3060a0'
  start_wm --sm-disable
}
start_instance() {
  # shellcheck disable=SC2086 # a launcher and its arguments, or nothing
  ${launcher:-} "$quillmark" --tray >instance.out 2>&1 &
  instance=$!
  wait_for "the instance to listen" '[ -S "$XDG_RUNTIME_DIR/QuillMark.IPC.sock" ]'
  # The notices of the start are posted by the first frame, once the tray is made or has failed.
  wait_for "the instance's first frame" 'grep -q "timing: .* first frame" "$log" && grep -q "timing: .* tray created" "$log"'
  # Without a session bus there is no tray, which a notice says for as long as toasts stay (a
  # minute in the stills cases): a person closes it with its dismiss button.
  if grep -q "tray icon failed" "$log"; then
    toast=$(wait_toast)
    read -r x y w _ < <(geometry_id "$toast")
    xdotool mousemove $((x + w - 22)) $((y + 22)) click 1
  fi
  wait_for "the notices of the start to go" '! toasts'
}
# Waits until a toast is on screen and prints its id.
wait_toast() {
  local _toast=
  wait_for "a toast on screen" '_toast=$(xsearch --onlyvisible --name "^QuillMark.Toast" 2>/dev/null | head -1 || true); [ -n "$_toast" ]'
  echo "$_toast"
}
toasts() { xsearch --onlyvisible --name "QuillMark.Toast" >/dev/null 2>&1; }
viewable() { xwininfo -name "$1" 2>/dev/null | grep -q IsViewable; }
wait_viewable() { local _name=$1; wait_for "a window \"$_name\" on screen" 'viewable "$_name"'; }
wait_gone() { local _name=$1; wait_for "the window \"$_name\" to go" '! viewable "$_name"'; }
# Stops the window manager while the countdown is on screen and waits until the countdown's
# window has gone: the frame the manager put it in stays on screen until resume_wm.
stop_wm_as_countdown_ends() {
  local _try
  # A manager stopped inside a grab of the server (it grabs it while it unframes a window) holds
  # every other client until it runs again: it is let go on and stopped again until the server
  # answers another client.
  for _try in $(seq 20); do
    kill -STOP "$wm"
    wm_stopped=1
    timeout 2 xprop -root _NET_SUPPORTING_WM_CHECK >/dev/null 2>&1 && break
    kill -CONT "$wm"
    wm_stopped=
    sleep 0.05
  done
  [ -n "$wm_stopped" ] || fail "the window manager held the server each time it was stopped"
  wait_for "the countdown's window to go" '[ -z "$(xsearch --name "^QuillMark.Countdown\$" 2>/dev/null)" ]'
}
resume_wm() {
  kill -CONT "$wm"
  wm_stopped=
}
# Fails unless the point X Y of the screen shows the stopped manager's frame, not the desktop.
expect_frame_at() {
  import -window root -depth 8 stalled.png 2>/dev/null || fail "no screenshot"
  [ "$(pixel stalled.png "$1" "$2")" != "48 96 160" ] || fail "the window manager took the countdown's frame down while stopped"
}
# x y w h of a window's outer frame on the screen, the window by its name or its id.
window_box() {
  xwininfo "$@" | awk '/Absolute upper-left X/ { x = $NF } /Absolute upper-left Y/ { y = $NF }
    /Width:/ { w = $NF } /Height:/ { h = $NF } END { print x, y, w, h }'
}
geometry() { window_box -name "$1"; }
geometry_id() { window_box -id "$1"; }
# Waits until a window's place stops changing (the window manager has placed it).
settled_geometry() {
  local _name=$1 _last="" _now
  wait_for "the window \"$_name\" to settle" '_now=$(geometry "$_name"); [ -n "$_last" ] && [ "$_now" = "$_last" ] || { _last=$_now; false; }'
  echo "$_now"
}
# Runs the command that opens the capture overlay and waits until the overlay is on screen with
# the focus.
open_overlay() {
  local before
  before=$(grep -c "timing: .* overlay: uncloaked" "$log" || true)
  "$@" >/dev/null 2>&1
  wait_for "the overlay on screen" '[ "$(grep -c "timing: .* overlay: uncloaked" "$log" || true)" -gt "$before" ]'
  # Keys go to it once it has the focus.
  wait_for "the overlay to get the focus" '[ "$(xdotool getwindowfocus getwindowname 2>/dev/null || true)" = QuillMark.Overlay ]'
}
# "R G B" of the pixel at X,Y of a picture.
pixel() { convert "$1" -format "%[fx:int(255*p{$2,$3}.r)] %[fx:int(255*p{$2,$3}.g)] %[fx:int(255*p{$2,$3}.b)]" info:; }
# Place and map state of a window by id.
place() { xwininfo -id "$1" | awk '/Absolute upper-left/ { printf "%s ", $NF } /Map State/ { printf "%s", $NF }'; }
# The newest file with the extension in the history folder (not its temporary files).
newest() { find "$work/shots" -path '*/.quillmark' -prune -o -name "*.$1" -printf '%T@ %p\n' | sort -n | tail -1 | cut -d' ' -f2-; }
wait_file() {
  local _ext=$1 _f=
  wait_for "a .$_ext file to be saved" '_f=$(newest "$_ext"); [ -n "$_f" ] && [ -s "$_f" ]'
  echo "$_f"
}
# Records the region x0,y0 - x1,y1 with `quillmark $1` for about 2 s and saves it from the trim
# window; sets `file` to what was saved.
record_region() {
  open_overlay "$quillmark" "$1"
  xdotool mousemove "$x0" "$y0" mousedown 1 mousemove "$x1" "$y1" mouseup 1
  wait_viewable QuillMark.Countdown
  wait_gone QuillMark.Countdown
  wait_viewable QuillMark.RecordHud
  sleep 2  # the length of the recording, not a wait
  "$quillmark" "$1" >/dev/null 2>&1
  wait_viewable "Quillmark Trim"
  xdotool windowactivate --sync "$(wait_window '^Quillmark Trim$')" key Return >/dev/null 2>&1
  file=$(wait_file "$([ "$1" = gif ] && echo gif || echo mp4)")
}
# Every frame of a recording as one raw RGB file per frame (frames/NNNN.rgb) at w x h.
frames() {
  rm -rf frames && mkdir frames
  ffmpeg -v error -i "$1" -vsync passthrough -f image2 -pix_fmt rgb24 -c:v rawvideo frames/%04d.rgb ||
    fail "cannot decode $1"
}

case "$case_name" in
clean_start)
  # The first frame of the MP4 and of the GIF shows the screen as it was before the record
  # command (a foreign window on the desktop colour), with nothing of the countdown.
  start_desktop
  settings "" "gif_max_width = 0"
  xmessage -geometry 300x120+420+300 -buttons "" "a window below the region" 2>xmessage.txt &
  pids+=($!)
  wait_mapped xmessage
  start_instance
  # It has the focus before and after (its title bar looks the same). Activated by its id: a
  # search that walks the windows while one goes (the start's notice) dies of the error.
  xdotool windowactivate --sync "$(wait_window '^xmessage$')"
  x0=380 y0=240 x1=780 y1=540
  # The region as it stands once its title bar is repainted: two screenshots in a row alike.
  : >before.rgb
  wait_for "the screen to settle" '{ import -window root -crop 400x300+380+240 +repage -depth 8 now.rgb 2>/dev/null || fail "no screenshot"; } &&
    { cmp -s now.rgb before.rgb || { mv now.rgb before.rgb; false; }; }'

  for kind in record gif; do
    record_region $kind
    frames "$file"
    python3 - "$kind" <<'PY' || fail "$kind: a frame differs from the screen before the recording"
import glob, sys
before = open("before.rgb", "rb").read()
names = sorted(glob.glob("frames/*.rgb"))
assert names, "no frames"
W, H = 400, 300
def blocks(d):
    """The mean difference to the screen shot per 20 x 20 block, worst first."""
    out = []
    for by in range(0, H, 20):
        for bx in range(0, W, 20):
            s = 0
            for y in range(by, by + 20):
                o = (y * W + bx) * 3
                s += sum(abs(a - b) for a, b in zip(d[o:o + 60], before[o:o + 60]))
            out.append((s / 1200, bx, by))
    return sorted(out, reverse=True)
# Frame 0 equals the screen; no frame of the first second shows anything else in any block.
for i, name in enumerate(names[: max(1, len(names) // 2)]):
    d = open(name, "rb").read()
    assert len(d) == len(before), (name, len(d), len(before))
    worst = blocks(d)[0]
    assert worst[0] < 12, f"{sys.argv[1]} frame {i}: block at {worst[1]},{worst[2]} differs by {worst[0]:.1f}"
print(f"{sys.argv[1]}: {len(names)} frames, the first half equal to the screen before")
PY
  done
  ;;
stalled_wm)
  # The window manager puts the countdown into a frame window of its own, which stays on screen
  # after the countdown's window went for as long as the manager does not take it down. With the
  # manager stopped while the countdown runs, the recording does not take the countdown for gone:
  # it waits the whole wait while the frame shows, and says so.
  start_desktop
  settings
  start_instance
  x0=380 y0=240 x1=780 y1=540
  open_overlay "$quillmark" record
  xdotool mousemove "$x0" "$y0" mousedown 1 mousemove "$x1" "$y1" mouseup 1
  wait_viewable QuillMark.Countdown
  stop_wm_as_countdown_ends
  wait_for "the recording to decide on the countdown" 'grep -q "the countdown window \(left the screen\|was still on screen\)" "$log"'
  # The frame is still where the countdown was (its middle is not the desktop) ...
  expect_frame_at 580 390
  # ... and the recording saw it there all along.
  expect_line "the countdown window was still on screen after" log.txt
  grep -q "the window manager's frame .* of the closed window .* is still viewable" log.txt ||
    fail "the recording never looked at the countdown's frame"
  resume_wm
  # Once the manager runs again the frame goes and the recording goes on with its controls.
  wait_for "the countdown's frame to go" '{ import -window root -depth 8 now.png 2>/dev/null || fail "no screenshot"; } &&
    [ "$(pixel now.png 580 390)" = "48 96 160" ]'
  wait_viewable QuillMark.RecordHud
  ;;
delayed_capture_stalled_wm)
  # The same for the delayed capture: with the window manager stopped as the delay countdown
  # ends, its frame stays on screen black in the countdown's shape. The screen is frozen only
  # once the frame has gone (the manager runs again as soon as the instance has seen the frame),
  # so that the overlay's picture shows the desktop where the countdown was.
  start_desktop
  settings
  start_instance
  xdotool mousemove 200 200
  "$quillmark" region --delay 6 >/dev/null 2>&1
  wait_viewable QuillMark.Countdown
  read -r cx cy cw ch < <(geometry QuillMark.Countdown)
  stop_wm_as_countdown_ends
  wait_for "the instance to see the countdown's frame" \
    'grep -q "the window manager.s frame .* of the closed window .* is still viewable" "$log"'
  # The frame it saw is on screen over the countdown's middle; the manager runs again at once
  # (the frame's place is checked afterwards), so that the instance is not left waiting.
  frame=$(sed -n "s/.*the window manager.s frame \(0x[0-9a-f]*\) of the closed window .* is still viewable.*/\1/p" "$log" | sed -n 1p)
  framed=$(xwininfo -id "$frame" 2>/dev/null || true)
  resume_wm
  grep -q IsViewable <<<"$framed" || fail "the frame $frame is not on screen: $framed"
  read -r fx fy fw fh < <(awk '/Absolute upper-left X/ { x = $NF } /Absolute upper-left Y/ { y = $NF }
    /Width:/ { w = $NF } /Height:/ { h = $NF } END { print x, y, w, h }' <<<"$framed")
  mx=$((cx + cw / 2)) my=$((cy + ch / 2))
  [ "$mx" -ge "$fx" ] && [ "$mx" -lt $((fx + fw)) ] && [ "$my" -ge "$fy" ] && [ "$my" -lt $((fy + fh)) ] ||
    fail "the frame $fx,$fy ${fw}x$fh is not over the countdown's middle $mx,$my"
  wait_for "the overlay on screen" 'grep -q "timing: .* overlay: uncloaked" "$log"'
  expect_line "the delay countdown window left the screen in" log.txt
  # The overlay drawn over the frozen screen: its mode bar at the top middle.
  wait_for "the overlay's mode bar" '{ import -window root -depth 8 frozen.png 2>/dev/null || fail "no screenshot"; } &&
    [ "$(pixel frozen.png 640 36)" != "48 96 160" ]'
  # The disc's middle and the pill below it read as the desktop above the countdown does.
  want=$(pixel frozen.png $((cx + cw / 2)) $((cy - 100)))
  for at in "$((cx + cw / 2)) $((cy + ch / 2))" "$((cx + cw / 2)) $((cy + ch * 7 / 8))" "$((cx + cw / 4)) $((cy + ch / 4))"; do
    # shellcheck disable=SC2086
    [ "$(pixel frozen.png $at)" = "$want" ] || fail "the frozen screen shows the countdown at $at: $(pixel frozen.png $at), not $want"
  done
  ;;
history_area)
  # The History window inside the recorded region is drawn in every frame: never black.
  start_desktop
  settings
  start_instance
  "$quillmark" history >/dev/null 2>&1
  wait_viewable "Quillmark History"
  read -r hx hy hw hh < <(settled_geometry "Quillmark History")
  # From the desktop left of the window into its middle; the controls' place below left free.
  x0=$((hx > 60 ? hx - 60 : 0)) y0=$((hy + hh / 4)) x1=$((hx + hw / 2)) y1=$((hy + hh / 2))
  record_region record
  frames "$file"
  w=$((x1 - x0)) h=$((y1 - y0))
  python3 - "$w" "$h" <<'PY' || fail "the History window shows black in a frame"
import glob, sys
W, H = int(sys.argv[1]) & ~1, int(sys.argv[2]) & ~1
names = sorted(glob.glob("frames/*.rgb"))
assert names, "no frames"
for i, name in enumerate(names):
    d = open(name, "rb").read()
    assert len(d) == W * H * 3, (name, len(d), W, H)
    # The window's middle: its share of pure black pixels.
    black = total = 0
    for y in range(H // 4, 3 * H // 4, 4):
        for x in range(W // 4, 3 * W // 4, 4):
            o = (y * W + x) * 3
            total += 1
            black += d[o] < 8 and d[o + 1] < 8 and d[o + 2] < 8
    assert black < total // 2, f"frame {i}: {black} of {total} pixels black"
print(f"{len(names)} frames, none black")
PY
  ;;
editor_edge)
  # A region smaller than the Editor Window's least size, taken with "after region" set to open
  # it at once: the window manager holds the window to its least width, wider than the size asked
  # for the picture, and the window is drawn to that edge. The columns along its left and right
  # edges read alike (the window's background, never black) once shown, with the pointer moved
  # over it, and under the discard prompt.
  start_desktop
  settings
  printf '[capture]\nafter_region = "instant"\n' >>"$APPDATA/Quillmark/config.toml"
  start_instance
  open_overlay "$quillmark" region
  xdotool mousemove 500 300 mousedown 1 mousemove 800 450 mouseup 1
  editor=$(wait_window '^Quillmark Editor$')
  viewable_id() { xwininfo -id "$1" 2>/dev/null | grep -q IsViewable; }
  wait_for "the Editor Window on screen" 'viewable_id "$editor"'
  # Both edge columns at rows down the window, from one screenshot: "L | R" per row. The rows
  # miss the tools bar, which reaches the right edge of a window this narrow.
  edges() {
    import -window root -depth 8 editor.png 2>/dev/null || fail "no screenshot"
    read -r ex ey ew eh < <(geometry_id "$editor")
    for k in 2 4 6 8 10 14; do
      echo "$(pixel editor.png $((ex + 1)) $((ey + eh * k / 16))) | $(pixel editor.png $((ex + ew - 2)) $((ey + eh * k / 16)))"
    done
  }
  alike() { edges | awk -F' [|] ' '$1 != $2 { bad = 1 } END { exit bad }'; }
  wait_for "the Editor Window drawn to its right edge" alike 'echo "$(geometry_id "$editor"), left | right edge: $(edges | tr "\n" ";")"'
  read -r ex ey ew eh < <(geometry_id "$editor")
  xdotool mousemove $((ex + ew / 2)) $((ey + eh / 2)) mousemove $((ex + ew - 10)) $((ey + eh / 2))
  wait_for "the Editor Window drawn to its right edge with the pointer over it" alike 'echo "left | right edge: $(edges | tr "\n" ";")"'
  # A rectangle over the picture (the window has the keys once it has the focus) and a close:
  # the prompt opens over the window, dimming it.
  wait_for "the Editor Window to have the focus" '[ "$(xdotool getwindowfocus 2>/dev/null || true)" = "$editor" ]'
  undimmed=$(edges | sed -n "1s/ |.*//p")
  rx=$((ex + ew / 2 - 60)) ry=$((ey + eh / 2))
  picture=$(pixel editor.png "$rx" "$ry")
  xdotool key r mousemove "$rx" $((ry - 30)) mousedown 1 mousemove $((rx + 120)) $((ry + 30)) mouseup 1
  wait_for "the rectangle's left side drawn" '{ import -window root -depth 8 now.png 2>/dev/null || fail "no screenshot"; } &&
    [ "$(pixel now.png "$rx" "$ry")" != "$picture" ]'
  xdotool key alt+F4
  wait_for "the discard prompt, drawn to the window's right edge" \
    'viewable_id "$editor" && [ "$(edges | sed -n "1s/ |.*//p")" != "$undimmed" ] && alike' 'echo "left | right edge: $(edges | tr "\n" ";")"'
  ;;
still_hidden | still_shown)
  # A full-screen still with a pin and a toast open: the toast left out of it while "Hide From
  # Screen Captures" is on, the pin in it either way; both are back where they were afterwards.
  start_desktop
  if [ "$case_name" = still_hidden ]; then settings "hide_from_captures = true
toast_seconds = 3600"; else settings "hide_from_captures = false
toast_seconds = 3600"; fi
  start_instance
  # A pin: a region of another colour captured in the overlay and pinned with Ctrl+P.
  xsetroot -solid '#c08020'
  open_overlay "$quillmark" region
  xdotool mousemove 100 100 mousedown 1 mousemove 300 250 mouseup 1
  # The selection stands out of the dimmed rest of the overlay before it is pinned.
  wait_for "the selection in the overlay" '{ import -window root -depth 8 overlay.png 2>/dev/null || fail "no screenshot"; } &&
    [ "$(pixel overlay.png 200 175)" != "$(pixel overlay.png 640 500)" ]'
  xdotool key ctrl+p
  wait_for "a pin on screen" 'pin=$(xsearch --onlyvisible --name "^Pin" 2>/dev/null | head -1 || true); [ -n "$pin" ]'
  wait_gone QuillMark.Overlay
  xsetroot -solid '#3060a0'
  # A toast: the one of a first full-screen capture.
  "$quillmark" full >/dev/null 2>&1
  first=$(wait_file png)
  toast=$(wait_toast)
  # The toast where it stays: it slides in from 10 points below its place, the first slot, whose
  # bottom edge stands 16 px above the work area's (two reads in a row that agree can both fall
  # within the slide while a busy machine holds the toast's frames back).
  read -r _ wy _ wh < <(xprop -root _NET_WORKAREA | sed 's/.*= //; s/,//g' | awk '{print $1, $2, $3, $4}')
  toast_bottom() { xwininfo -id "$toast" | awk '/Absolute upper-left Y/ { y = $NF } /Height/ { h = $NF } END { print y + h }'; }
  wait_for "the toast to settle" '[ "$(toast_bottom)" = $((wy + wh - 16)) ]' 'echo "its bottom edge is at $(toast_bottom)"'
  toast_at=$(place "$toast")
  pin_at=$(place "$pin")
  read -r px py _ < <(echo "$pin_at")
  read -r tx ty _ < <(echo "$toast_at")
  rm -f "$first"
  "$quillmark" full >/dev/null 2>&1
  shot=$(wait_file png)
  # Back where they were, still on screen (where they are instead is the first thing to know).
  wait_for "the pin back at $pin_at and the toast at $toast_at" '[ "$(place "$pin")" = "$pin_at" ] && [ "$(place "$toast")" = "$toast_at" ]' \
    'echo "they are at $(place "$pin" 2>&1) and $(place "$toast" 2>&1)"'
  # The desktop colour #3060a0 inside each window's place, or not: the setting leaves the toast
  # out, never the pin, which is a picture the user keeps on screen.
  for at in "pin $((px + 40)) $((py + 40))" "toast $((tx + 30)) $((ty + 30))"; do
    read -r what x y <<<"$at"
    c=$(pixel "$shot" "$x" "$y")
    if [ "$case_name" = still_hidden ] && [ "$what" = toast ]; then
      [ "$c" = "48 96 160" ] || fail "the $what is in the still at $x,$y: $c"
    else
      [ "$c" != "48 96 160" ] || fail "the $what is missing from the still at $x,$y"
    fi
  done
  ;;
file_size_limit | full_disk)
  # A recording that a write stops (the file size limit of the instance, a disk that fills under
  # the history folder) is kept as far as it was written: the trim window opens on it at once,
  # and it saves into the history as any recording does, playable to its last whole frame. The
  # disk is a tmpfs with room enough to record (the recorder stops by itself below 300 MiB) that
  # the test fills while the recording runs, and empties again once the trim window is open.
  if [ "$case_name" = full_disk ]; then
    mount -t tmpfs -o size=320m tmpfs "$work/shots" 2>mount.txt || {
      echo "SKIP [$case_name]: a small file system cannot be mounted here: $(cat mount.txt)"
      exit 77
    }
    mounted=$work/shots
  else
    launcher="prlimit --fsize=2000000"
  fi
  countdown=0
  start_desktop
  settings
  # Changing text under the region, so that each frame adds to the file.
  xterm -geometry 120x40+0+0 -e od -x /dev/urandom 2>/dev/null &
  pids+=($!)
  wait_for "the text on screen" '[ -n "$(xsearch --onlyvisible --class xterm 2>/dev/null)" ]'
  start_instance
  open_overlay "$quillmark" record
  xdotool mousemove 20 40 mousedown 1 mousemove 400 300 mousemove 700 500 mouseup 1
  if [ -n "${mounted:-}" ]; then
    wait_line "recording started" log.txt
    sleep 1  # the length of the recording before the disk is full, not a wait
    cat /dev/zero >"$mounted/filler" 2>/dev/null || true
  fi
  wait_line "recorder reported an error: .*\\(File too large\\|No space left on device\\)\\|recording stopped: the output disk is almost full" log.txt
  wait_viewable "Quillmark Trim"
  [ -n "${mounted:-}" ] && rm "$mounted/filler"
  xdotool windowactivate --sync "$(wait_window '^Quillmark Trim$')" key Return >/dev/null 2>&1
  file=$(wait_file mp4)
  seconds=$(ffprobe -v error -show_entries format=duration -of csv=p=0 "$file") || fail "cannot read $file"
  python3 -c "import sys; sys.exit(0 if float(sys.argv[1]) > 0.3 else 1)" "$seconds" || fail "$file lasts $seconds s"
  ffmpeg -v error -xerror -i "$file" -f null - || fail "$file does not decode to its end"
  name=$(basename "$file")
  wait_for "$name in the history's index" '"$(dirname "$quillmark")/qmtool" history "$work/shots" search 2>&1 | grep -qF "$name"'
  [ -z "$(ls -A "$work/shots/.quillmark/tmp")" ] || fail "left in the scratch folder: $(ls -A "$work/shots/.quillmark/tmp")"
  ;;
*)
  echo "unknown case $case_name" >&2
  exit 2
  ;;
esac
echo "ok [$case_name]"
