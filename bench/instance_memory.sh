#!/usr/bin/env bash
# The tray instance's memory: starts `quillmark --tray` on a private home, data and runtime folder
# on a 1920x1080 Xvfb with openbox, records its idle resident set and thread count, then opens and
# closes the capture overlay (`quillmark region`, then Escape), the History window and the
# Settings window (`quillmark history` / `quillmark settings`, closed with Alt+F4 as a person
# would) once each, then CYCLES times each in turn. After each phase it prints the resident set at
# once and when it has come back within 10 % of the idle figure, waiting at most 60 s.
# Then CAPTURES full-screen captures go through the instance (`quillmark full`, each saved to the
# history, the next one sent once the last one's file is there), first with the History window
# closed, then as many with it open; a minute after the last capture of each run the resident set
# must be within 25 % of the idle figure of the same windows (the instance's idle figure, and with
# the History window open the figure of the open window before its captures; against the
# instance's idle figure too), or the script says so and ends with status 1; then it waits for
# the PNG re-compression backlog of the run to end and gives the resident set then.
# The idle figure is taken after the About orb's one-time rendering and IDLE_WAIT seconds more.
#   bench/instance_memory.sh [CYCLES] [CAPTURES]  (defaults 50 and 300; IDLE_WAIT default 70)
#   BIN_DIR=DIR bench/instance_memory.sh ...       (the program in DIR, nothing built)
#   HISTORY_RUN=0 bench/instance_memory.sh ...     (no captures with the History window open)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cycles=${1:-50}
captures=${2:-300}
idle_wait=${IDLE_WAIT:-70}
# BIN_DIR: run the program of another build (left as it is) instead of building this one.
if [ -n "${BIN_DIR:-}" ]; then
  bin=$BIN_DIR
else
  "$root/scripts/build" quillmark >/dev/null
  bin="$root/${BUILD_DIR:-build}/bin"
fi
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
# shellcheck source=lib/instance.sh
source "$root/bench/lib/instance.sh"
instance_folders
export cycles captures idle_wait bin out root

echo "uptime:$(uptime)"
status=0
instance_xvfb bash -c '
  set -e
  source "$root/bench/lib/instance.sh"
  start_instance

  rss() { awk "/^VmRSS:/ {print int(\$2 / 1024)}" /proc/$instance/status; }
  threads() { awk "/^Threads:/ {print \$2}" /proc/$instance/status; }
  viewable() { xwininfo -name "$1" 2>/dev/null | grep -q IsViewable; }
  wait_until() {  # wait_until SECONDS COMMAND...: true once the command succeeds
    local end=$(( $(date +%s) + $1 )); shift
    until "$@"; do [ "$(date +%s)" -lt "$end" ] || return 1; sleep 0.05; done
  }
  gone() { ! viewable "$1"; }
  overlay() {
    "$bin/quillmark" region
    wait_until 20 viewable QuillMark.Overlay || { echo "overlay not mapped" >&2; exit 1; }
    sleep 0.2
    xdotool key Escape
    wait_until 20 gone QuillMark.Overlay || { echo "overlay not closed" >&2; exit 1; }
  }
  window() {  # window COMMAND TITLE
    "$bin/quillmark" "$1"
    wait_until 20 viewable "$2" || { echo "$2 not mapped" >&2; exit 1; }
    sleep 0.3
    local id
    id=$(xdotool search --onlyvisible --name "^$2\$" | head -n1)
    xdotool windowactivate --sync "$id" >/dev/null 2>&1 || true
    xdotool key --clearmodifiers alt+F4
    wait_until 20 gone "$2" || { echo "$2 not closed" >&2; exit 1; }
  }
  history() { window history "Quillmark History"; }
  settings() { window settings "Quillmark Settings"; }

  # The About orb is rendered once, some 30 s after start, into the cache of the new profile:
  # the idle figure is taken once that is done and the minute of idleness after it has passed.
  t0=$(date +%s)
  sleep 35
  orb() { ls "$out"/home/.cache/Quillmark*/cache/about-orb-* >/dev/null 2>&1 && ! grep -qx logo-anim /proc/$instance/task/*/comm; }
  wait_until 1200 orb || echo "the orb cache was not made within 20 minutes" >&2
  echo "orb cache made after $(( $(date +%s) - t0 ))s"
  sleep "$idle_wait"
  idle=$(rss)
  echo "idle rss=${idle}MB threads=$(threads)"
  # What holds it: anonymous, file-backed and shared memory, and the largest mappings.
  grep -E "^(RssAnon|RssFile|RssShmem):" /proc/$instance/status | tr -s " \t" " " | tr "\n" " "; echo
  awk "/^[0-9a-f]+-/ {name = (\$6 == \"\" ? \"[anonymous]\" : \$6)} /^Rss:/ {rss[name] += \$2}
       END {for (n in rss) if (rss[n] >= 2048) printf \"%d MB %s\\n\", rss[n] / 1024, n}" /proc/$instance/smaps | sort -rn
  # after PHASE: the resident set at once, then when back within 10 % of idle (or after 60 s).
  # Times are read to the millisecond, and the last look falls on the 60th second itself: a
  # cache that the instance frees a minute after its last use is back just within it.
  ms() { local t=${EPOCHREALTIME/./}; echo $(( t / 1000 )); }
  after() {
    local now start back="" t left
    now=$(rss)
    start=$(ms)
    while :; do
      t=$(( $(ms) - start ))
      if [ "$(rss)" -le $(( idle * 110 / 100 )) ]; then back=$(( t / 1000 )).$(( t % 1000 / 100 )); break; fi
      left=$(( 60000 - t ))
      [ "$left" -gt 0 ] || break
      [ "$left" -lt 1000 ] && sleep "0.$(printf %03d "$left")" || sleep 1
    done
    local last
    last=$(rss)
    [ -n "$back" ] && back="${back}s" || back=no
    echo "$1 rss_at_close=${now}MB rss_after=${last}MB ($(( (last - idle) * 100 / idle ))% over idle)" \
         "back_within_10%=$back threads=$(threads)"
  }
  overlay; after overlay
  history; after history
  settings; after settings
  t0=$(date +%s)
  for _ in $(seq "$cycles"); do overlay; history; settings; done
  echo "cycles=$cycles took $(( $(date +%s) - t0 ))s"
  after "cycles"

  # Captures saved to the history: each one waits for its file, so the instance is never asked
  # for the next while it still works on the last.
  shots() { find "$out/home/Pictures" -type f -name "*.png" 2>/dev/null | wc -l; }
  more_shots() { [ "$(shots)" -gt "$1" ]; }
  breakdown() {  # the largest mappings and the kinds of memory
    awk "/^[0-9a-f]+-/ {name = (\$6 == \"\" ? \"[anonymous]\" : \$6)} /^Rss:/ {rss[name] += \$2}
         END {for (n in rss) if (rss[n] >= 8192) printf \"  %d MB %s\\n\", rss[n] / 1024, n}" /proc/$instance/smaps | sort -rn
    grep -E "^(RssAnon|RssFile|RssShmem):" /proc/$instance/status | tr -s " \t" " " | sed "s/^/  /"
  }
  capture_run() {  # capture_run NAME: CAPTURES captures, then the resident set a minute later
    local before n t0
    t0=$(date +%s)
    for n in $(seq "$captures"); do
      before=$(shots)
      "$bin/quillmark" full
      wait_until 30 more_shots "$before" || { echo "capture $n was not saved" >&2; exit 1; }
    done
    echo "$1: $captures captures took $(( $(date +%s) - t0 ))s, rss at the last=$(rss)MB"
    local start left
    start=$(ms)
    left=$(( 60000 - ($(ms) - start) ))
    sleep "$(( left / 1000 )).$(printf %03d $(( left % 1000 )))"
    local last
    last=$(rss)
    local over_open=""
    [ -n "$open_idle" ] && over_open=", $(( (last - open_idle) * 100 / open_idle ))% over History open before"
    echo "$1 rss_60s_after_last=${last}MB ($(( (last - idle) * 100 / idle ))% over idle$over_open) threads=$(threads)"
    breakdown
    local base=${open_idle:-$idle}
    [ "$last" -le $(( base * 125 / 100 )) ] || { echo "$1: more than 25 % over its idle figure a minute after the last capture"; failed=1; }
    backlog "$1" "$start"
  }
  # backlog NAME START_MS: the PNG re-compression of the captures runs at background priority and
  # may still work a minute after the last one. Its end: the "png-recompress" thread has used no
  # processor time for 3 s and no optimiser thread runs (at most 20 minutes are waited for).
  recompress_cpu() {
    local t
    for t in /proc/$instance/task/*; do
      [ "$(cat "$t/comm" 2>/dev/null)" = png-recompress ] && awk "{print \$14 + \$15}" "$t/stat" 2>/dev/null && return
    done
    echo 0
  }
  optimising() { grep -qE "^png-opt" /proc/$instance/task/*/comm 2>/dev/null; }
  backlog() {
    local cpu prev="" still=0 end=$(( $(date +%s) + 1200 )) t
    while [ "$(date +%s)" -lt "$end" ]; do
      cpu=$(recompress_cpu)
      if [ "$cpu" = "$prev" ] && ! optimising; then still=$(( still + 1 )); else still=0; fi
      prev=$cpu
      [ "$still" -ge 3 ] && break
      sleep 1
    done
    t=$(( $(ms) - $2 - 3000 ))
    # The heap it left goes back with its last file.
    sleep 2
    echo "$1 recompression backlog ended $(( t / 1000 ))s after the last capture: rss=$(rss)MB ($(( ($(rss) - idle) * 100 / idle ))% over idle)"
  }
  failed=0
  open_idle=""
  capture_run "captures"
  if [ "${HISTORY_RUN:-1}" = 1 ]; then
    "$bin/quillmark" history
    wait_until 20 viewable "Quillmark History" || { echo "Quillmark History not mapped" >&2; exit 1; }
    sleep 30
    open_idle=$(rss)
    echo "History open, before the captures: rss=${open_idle}MB ($(( (open_idle - idle) * 100 / idle ))% over idle)"
    breakdown
    capture_run "captures with History open"
    id=$(xdotool search --onlyvisible --name "^Quillmark History\$" | head -n1)
    xdotool windowactivate --sync "$id" >/dev/null 2>&1 || true
    xdotool key --clearmodifiers alt+F4
    wait_until 20 gone "Quillmark History" || { echo "Quillmark History not closed" >&2; exit 1; }
    after "History closed"
  fi
  "$bin/quillmark" quit || true
  wait $instance || true
  kill $wm 2>/dev/null || true
  exit $failed
' || status=$?
echo "uptime:$(uptime)"
exit $status
