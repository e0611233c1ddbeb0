# Sourced by the recording test scripts, after `case_name` is set. Sets up the case: a private
# work folder (kept when KEEP_WORK is set), entered; at exit the script's own `on_exit` (when it
# defines one) runs, then the processes in `pids` and the X server are stopped. `fail` names the
# files of `fail_logs` (log.txt unless set). `start_x SIZE` starts a private Xvfb (the server picks
# its display number) and sets DISPLAY and `xpid`.
work=$(mktemp -d)
[ -n "${KEEP_WORK:-}" ] && echo "work folder $work" >&2
xpid=
pids=()
cleanup() {
  if declare -F on_exit >/dev/null; then on_exit; fi
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  [ -n "$xpid" ] && kill "$xpid" 2>/dev/null && wait "$xpid" 2>/dev/null || true
  [ -n "${KEEP_WORK:-}" ] || rm -rf "$work"
}
trap cleanup EXIT
cd "$work"

fail() {
  echo "FAIL [$case_name]: $*" >&2
  for f in ${fail_logs:-log.txt}; do [ -f "$f" ] && sed "s/^/  $f: /" "$f" >&2; done
  exit 1
}
expect_line() { grep -q -- "$1" "$2" || fail "expected \"$1\" in $2: $(cat "$2")"; }

start_x() {
  exec 3>"$work/display"
  Xvfb -displayfd 3 -screen 0 "$1" -noreset -nolisten tcp +extension RANDR >/dev/null 2>&1 &
  xpid=$!
  exec 3>&-
  for _ in $(seq 200); do [ -s "$work/display" ] && break; sleep 0.05; done
  export DISPLAY=":$(head -n1 "$work/display")"
  for _ in $(seq 100); do xdpyinfo >/dev/null 2>&1 && return 0; sleep 0.05; done
  fail "Xvfb did not start"
}
