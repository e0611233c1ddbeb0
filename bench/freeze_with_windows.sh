#!/usr/bin/env bash
# Times the freeze of `quillmark region` (the "freeze_all" timing mark: the still of the whole
# desktop) with one pin and one toast open, on a 1920x1080 Xvfb with openbox, with "Hide From
# Screen Captures" on and off, and prints the median of RUNS freezes for each.
#   bench/freeze_with_windows.sh [RUNS]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
runs=${1:-20}
bin="$root/${BUILD_DIR:-build}/bin"
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
# shellcheck source=lib/instance.sh
source "$root/bench/lib/instance.sh"
export runs bin out root

for hide in true false; do
  rm -rf "$out/home" "$out/run" "$out/appdata" "$out/shots"
  instance_folders
  mkdir -p "$out/appdata/Quillmark" "$out/shots"
  printf '[general]\nhide_from_captures = %s\ntoast_seconds = 60\n[history]\nfolder = "%s"\n[hotkeys]\nregion = "Ctrl+Shift+F1"\nwindow = "Ctrl+Shift+F2"\n' "$hide" "$out/shots" \
    >"$out/appdata/Quillmark/config.toml"
  export hide
  instance_xvfb QUILLMARK_LOG=debug bash -c '
    set -e
    source "$root/bench/lib/instance.sh"
    start_instance
    sleep 3
    viewable() { xwininfo -name QuillMark.Overlay 2>/dev/null | grep -q IsViewable; }
    # A pin (a region pinned with Ctrl+P) and a toast (that of a full-screen capture).
    "$bin/quillmark" region
    until viewable; do sleep 0.05; done
    sleep 0.3
    xdotool mousemove 100 100; sleep 0.3; xdotool mousedown 1; sleep 0.3
    xdotool mousemove 400 300; sleep 0.3; xdotool mouseup 1
    sleep 0.5
    xdotool key ctrl+p
    while viewable; do sleep 0.05; done
    "$bin/quillmark" full
    sleep 2
    log="$out/appdata/Quillmark/quillmark.log"
    before=$(grep -c "freeze done" "$log" || true)
    for _ in $(seq "$runs"); do
      "$bin/quillmark" region
      until viewable; do sleep 0.02; done
      sleep 0.3
      xdotool key Escape
      while viewable; do sleep 0.02; done
      sleep 0.3
    done
    "$bin/quillmark" quit || true
    wait $instance || true
    kill $wm
    grep "freeze done" "$log" | tail -n +"$((before + 1))" | sed -E "s/.*freeze_all ([0-9.]+) ms.*/\1/" | sort -g |
      awk -v hide="$hide" "{ v[NR] = \$1 } END { printf \"hide_from_captures=%s freezes=%d median=%.1f ms\\n\", hide, NR, (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }"
  '
done
