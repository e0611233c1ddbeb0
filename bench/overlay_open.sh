#!/usr/bin/env bash
# Times an overlay session from its command to the overlay window mapped (so painted: the window
# is mapped only after its first frames were drawn), on a 1920x1080 Xvfb with openbox, and prints
# the median and the 95th percentile.
#   bench/overlay_open.sh [RUNS]
# Until the shell's `quillmark region` exists, the command timed is `qmtool overlay show` over a
# 1920x1080 picture: a cold process (GL context, fonts, the frozen picture's tiles) rather than
# the warm tray instance.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
runs=${1:-20}
"$root/scripts/build" qmtool >/dev/null
bin="$root/${BUILD_DIR:-build}/bin/qmtool"
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
export runs bin out

env -u DISPLAY "$root/scripts/xvfb-run" --screen 1920x1080x24 bash -c '
  set -e
  openbox --sm-disable >/dev/null 2>&1 &
  wm=$!
  sleep 0.5
  import -window root "$out/desk.png"
  times=()
  for _ in $(seq "$runs"); do
    "$bin" x11 wait-map QuillMark.Overlay --timeout 20 > "$out/ms" &
    waiter=$!
    MESA_SHADER_CACHE_DISABLE=true "$bin" overlay show "$out/desk.png" >/dev/null 2>&1 &
    tool=$!
    wait $waiter
    times+=("$(cut -d. -f1 < "$out/ms")")
    xdotool key Escape
    wait $tool || true
  done
  kill $wm
  sorted=($(printf "%s\n" "${times[@]}" | sort -n))
  n=${#sorted[@]}
  median=${sorted[$(( (n - 1) / 2 ))]}
  p95=${sorted[$(( (n * 95 + 99) / 100 - 1 ))]}
  echo "overlay-open median=$median p95=$p95"
'
