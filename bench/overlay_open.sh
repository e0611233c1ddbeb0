#!/usr/bin/env bash
# Times the region capture of a warm tray instance, from its trigger to the overlay seen: its
# window mapped and painted (a point of the toolbar no longer shows the desktop's colour, which
# a window mapped before its content landed lets through), on a 1920x1080 Xvfb with openbox, and
# prints the median and the 95th percentile (milliseconds; `qmtool x11 wait-map --painted` looks
# for the pixel and then the window in a loop, under a millisecond apart, and gives the clock's
# time when it saw both, so that its own exit is not counted). The instance runs in a private
# home, data and runtime folder.
#   bench/overlay_open.sh [--hotkey] [--marks] [RUNS]
# By default the trigger is `quillmark region` (the time includes the second launch that
# forwards the command). With --hotkey the region chord (PrintScreen, the default) is pressed
# with xdotool as well, and both figures are printed; openbox then runs with a copy of its
# configuration that leaves PrintScreen to the instance. With --marks the instance logs its
# timing marks and the marks of the last run of each trigger are printed. QM_BIN names another
# folder holding the quillmark to time (a build from before a change, for figures side by side);
# nothing is built then (qmtool is this tree's, built already).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
hotkey=0
marks=0
runs=20
for a in "$@"; do
  case "$a" in
    --hotkey) hotkey=1 ;;
    --marks) marks=1 ;;
    *) runs=$a ;;
  esac
done
[ -n "${QM_BIN:-}" ] || "$root/scripts/build" quillmark qmtool >/dev/null
bin="${QM_BIN:-$root/${BUILD_DIR:-build}/bin}"
qmtool="$root/${BUILD_DIR:-build}/bin/qmtool"
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
# shellcheck source=lib/instance.sh
source "$root/bench/lib/instance.sh"
instance_folders
# openbox's stock configuration hands PrintScreen (alone and with Alt) to another program.
sed -e '/<keybind key="A-Print">/,/<\/keybind>/d' -e '/<keybind key="Print">/,/<\/keybind>/d' \
  /etc/xdg/openbox/rc.xml >"$out/rc.xml"
log_level=info
[ "$marks" = 1 ] && log_level=debug
export runs bin qmtool out root hotkey marks

instance_xvfb QUILLMARK_LOG="$log_level" bash -c '
  set -e
  source "$root/bench/lib/instance.sh"
  start_instance --config-file "$out/rc.xml"
  sleep 1
  log=$(find "$out" -name quillmark.log | head -n1)
  viewable() { xwininfo -name QuillMark.Overlay 2>/dev/null | grep -q IsViewable; }
  gone() { ! viewable; }
  # Prints the median and the 95th percentile of the runs of one trigger ("$@" starts it).
  measure() {
    local name=$1; shift
    local times=() lines=0
    for _ in $(seq "$runs"); do
      [ -n "$log" ] && lines=$(wc -l <"$log")
      t0=$(date +%s%N)
      "$@" &
      sender=$!
      # The toolbar at the top centre covers (700,35); the desktop is #3366cc.
      seen=$("$qmtool" x11 wait-map QuillMark.Overlay --timeout 20 --painted 700,35,3366cc --clock) ||
        { echo "$name: overlay not shown" >&2; exit 1; }
      times+=("$(awk -v s="$seen" -v t="$t0" "BEGIN { printf \"%d\", s - t / 1e6 }")")
      wait $sender
      sleep 0.3
      xdotool key Escape
      until gone; do sleep 0.05; done
      sleep 0.5
    done
    sorted=($(printf "%s\n" "${times[@]}" | sort -n))
    n=${#sorted[@]}
    median=${sorted[$(( (n - 1) / 2 ))]}
    p95=${sorted[$(( (n * 95 + 99) / 100 - 1 ))]}
    echo "$name median=$median p95=$p95"
    if [ "$marks" = 1 ] && [ -n "$log" ]; then
      tail -n +"$((lines + 1))" "$log" | grep "timing:" | sed "s/^/  /"
    fi
  }
  measure overlay-open "$bin/quillmark" region
  [ "$hotkey" = 1 ] && measure overlay-open-hotkey xdotool key Print
  "$bin/quillmark" quit || true
  wait $instance || true
  kill $wm
'
