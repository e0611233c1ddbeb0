#!/usr/bin/env bash
# Times `quillmark full --out` against ImageMagick's `import -window root` on the same Xvfb
# screens (1920x1080 and 3840x2160) and prints the ratio (ours / theirs: below 1 is faster).
# Each tool captures the whole screen and writes a PNG; the median of several runs is taken.
#   bench/capture_vs_import.sh [RUNS]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
runs=${1:-7}
"$root/scripts/build" quillmark >/dev/null
bin="$root/${BUILD_DIR:-build}/bin/quillmark"
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

median_ms() {  # command...
  local times=() s e
  for _ in $(seq "$runs"); do
    s=$(date +%s%N)
    "$@" >/dev/null 2>&1
    e=$(date +%s%N)
    times+=($(( (e - s) / 1000000 )))
  done
  printf '%s\n' "${times[@]}" | sort -n | sed -n "$(( (runs + 1) / 2 ))p"
}
export -f median_ms
export runs bin out

for screen in 1920x1080 3840x2160; do
  # Unset DISPLAY so each size gets a fresh server of its own.
  env -u DISPLAY "$root/scripts/xvfb-run" --screen "${screen}x24" bash -c '
    set -e
    ours=$(median_ms "$bin" full --out "$out/ours.png")
    theirs=$(median_ms import -window root "$out/theirs.png")
    test -s "$out/ours.png" && test -s "$out/theirs.png"
    awk -v s="'"$screen"'" -v a="$ours" -v b="$theirs" \
      "BEGIN { printf \"%s: quillmark full --out %d ms, import -window root %d ms, ratio %.2f\n\", s, a, b, (b > 0 ? a / b : 0) }"
  '
done
