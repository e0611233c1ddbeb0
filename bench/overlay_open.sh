#!/usr/bin/env bash
# Times `quillmark region` sent to a warm tray instance, from the command to the overlay window
# mapped (so painted: the window is mapped only after its first frames were drawn), on a
# 1920x1080 Xvfb with openbox, and prints the median and the 95th percentile (milliseconds; the
# window is looked for with xwininfo in a loop, a few milliseconds apart). The instance runs
# in a private home, data and runtime folder; the time includes the second launch that forwards
# the command.
#   bench/overlay_open.sh [RUNS]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
runs=${1:-20}
"$root/scripts/build" quillmark >/dev/null
bin="$root/${BUILD_DIR:-build}/bin"
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
mkdir -p "$out/home" "$out/run" "$out/appdata"
chmod 700 "$out/run"
export runs bin out

env -u DISPLAY HOME="$out/home" XDG_RUNTIME_DIR="$out/run" APPDATA="$out/appdata" QUILLMARK_NO_ERROR_DIALOG=1 \
  MESA_SHADER_CACHE_DISABLE=true "$root/scripts/xvfb-run" --screen 1920x1080x24 bash -c '
  set -e
  openbox --sm-disable >/dev/null 2>&1 &
  wm=$!
  xsetroot -solid "#3366cc"
  "$bin/quillmark" --tray >/dev/null 2>&1 &
  instance=$!
  for _ in $(seq 200); do [ -S "$out/run/QuillMark.IPC.sock" ] && break; sleep 0.05; done
  sleep 1
  times=()
  viewable() { xwininfo -name QuillMark.Overlay 2>/dev/null | grep -q IsViewable; }
  for _ in $(seq "$runs"); do
    t0=$(date +%s%N)
    "$bin/quillmark" region &
    sender=$!
    until viewable; do
      [ $(( $(date +%s%N) - t0 )) -lt 20000000000 ] || { echo "overlay not mapped" >&2; exit 1; }
    done
    t1=$(date +%s%N)
    times+=("$(( (t1 - t0) / 1000000 ))")
    wait $sender
    sleep 0.3
    xdotool key Escape
    sleep 0.5
  done
  "$bin/quillmark" quit || true
  wait $instance || true
  kill $wm
  sorted=($(printf "%s\n" "${times[@]}" | sort -n))
  n=${#sorted[@]}
  median=${sorted[$(( (n - 1) / 2 ))]}
  p95=${sorted[$(( (n * 95 + 99) / 100 - 1 ))]}
  echo "overlay-open median=$median p95=$p95"
'
