# Sourced by the recording test scripts, after `case_name` is set. Sets up the case: a private
# work folder (kept when KEEP_WORK is set), entered; at exit the script's own `on_exit` (when it
# defines one) runs, then the processes in `pids` and the X server are stopped. `fail` names the
# files of `fail_logs` (log.txt unless set). `start_x SIZE` starts a private Xvfb (the server picks
# its display number) and sets DISPLAY and `xpid`. `wait_for` is the one way these scripts wait.
# `stop_own PID...` is the one way they stop their processes at the end.
work=$(mktemp -d)
[ -n "${KEEP_WORK:-}" ] && echo "work folder $work" >&2
xpid=
pids=()
# Sends SIGTERM (or the signal given first, as -SIG) to each given process that is still a job of
# this script, running or stopped. One that ended has given its number back, and on a busy machine
# the system soon hands that number to another program, another test's among them, which a kill by
# the bare number would end.
stop_own() {
  local _sig=-TERM _running _p
  case "${1:-}" in -*) _sig=$1; shift ;; esac
  _running=" $(jobs -p | tr '\n' ' ') "
  for _p in "$@"; do
    if [ -n "$_p" ] && [[ "$_running" == *" $_p "* ]]; then kill "$_sig" "$_p" 2>/dev/null || true; fi
  done
}
cleanup() {
  if declare -F on_exit >/dev/null; then on_exit; fi
  stop_own "${pids[@]}"
  if [ -n "$xpid" ]; then stop_own "$xpid"; wait "$xpid" 2>/dev/null || true; fi
  [ -n "${KEEP_WORK:-}" ] || rm -rf "$work"
}
trap cleanup EXIT
cd "$work"

fail() {
  echo "FAIL [$case_name]: $*" >&2
  for f in ${fail_logs:-log.txt}; do [ -f "$f" ] && sed "s/^/  $f: /" "$f" >&2; done
  exit 1
}
# `xdotool search ARGS...`: prints the ids of the matching windows, one a line, and succeeds when
# there is one. xdotool ends at the first X error it meets, which a window closing while it looks
# gives, and prints nothing then, as when nothing matches: such a search is made again.
xsearch() {
  local _out _try
  for _try in $(seq 50); do
    _out=$(xdotool search "$@" 2>"$work/.xsearch-error") || true
    grep -q "X Error of failed request" "$work/.xsearch-error" || break
  done
  [ -n "$_out" ] && printf '%s\n' "$_out"
}
# Waits until CONDITION (a shell command line, evaluated in the caller's variables) succeeds,
# looking every 50 ms; fails the case with "waited a minute for WHAT" when it has not after a
# minute, followed by what the command INSTEAD prints then (what is there instead) when given.
# The wait ends as soon as the condition holds: the limit only ends a test that hangs, and a
# loaded machine stretches a start-up to several seconds.
#   wait_for WHAT CONDITION [INSTEAD]
wait_for() {
  local _wait_end=$((SECONDS + 60))
  until eval "$2"; do
    [ "$SECONDS" -lt "$_wait_end" ] || fail "waited a minute for $1${3:+: $(eval "$3")}"
    sleep 0.05
  done
}
expect_line() { grep -q -- "$1" "$2" || fail "expected \"$1\" in $2: $(cat "$2")"; }

start_x() {
  exec 3>"$work/display"
  Xvfb -displayfd 3 -screen 0 "$1" -noreset -nolisten tcp +extension RANDR >/dev/null 2>&1 &
  xpid=$!
  exec 3>&-
  wait_for "Xvfb to report its display" '[ -s "$work/display" ]'
  export DISPLAY=":$(head -n1 "$work/display")"
  wait_for "Xvfb to take connections" 'xdpyinfo >/dev/null 2>&1'
}
# Starts openbox (ended at exit; its process id in `wm`) and waits until it manages the screen.
start_wm() {
  openbox "$@" >/dev/null 2>&1 &
  wm=$!
  pids+=("$wm")
  wait_for "openbox to manage the screen" 'xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q window'
  # openbox names itself before its start-up is over, and a window mapped meanwhile can stay
  # unmapped for good (its map request is lost): a probe window on screen says the window
  # manager maps windows.
  xmessage -title qm-wm-probe -geometry 20x20+0+0 -buttons "" probe >/dev/null 2>&1 &
  local _probe=$!
  wait_mapped qm-wm-probe
  kill "$_probe" 2>/dev/null || true
  wait "$_probe" 2>/dev/null || true
  wait_for "the probe window to go" '[ -z "$(xsearch --name "^qm-wm-probe$" 2>/dev/null)" ]'
}
# Waits until a helper window of the test (not the program's) named exactly NAME is on screen.
# A loaded openbox can lose a map request of such a window, which then stays unmapped for good;
# the request is made again until it is on screen.
wait_mapped() {
  local _name=$1
  wait_for "a window \"$_name\" on screen" '[ -n "$(xsearch --onlyvisible --name "^$_name\$" 2>/dev/null)" ] ||
    { xdotool search --name "^$_name\$" windowmap 2>/dev/null; false; }'
}
# Waits until a window is named by the pattern (xdotool search --name) and prints its id.
wait_window() {
  local _pattern=$1 _win=
  wait_for "a window named \"$_pattern\"" '_win=$(xsearch --name "$_pattern" 2>/dev/null | head -n1 || true); [ -n "$_win" ]'
  echo "$_win"
}
# Waits until the file (out.txt unless given) has a line matching the pattern.
wait_line() {
  local _pattern=$1 _file=${2:-out.txt}
  wait_for "\"$_pattern\" in $_file" 'grep -q -- "$_pattern" "$_file" 2>/dev/null'
}
# Gives the program a home of its own in the work folder (settings in "$APPDATA/Quillmark", the
# history's folder "$work/shots"), its debug log in `log` (linked as log.txt), and none of the
# caller's profile or accessibility bus.
instance_home() {
  export HOME="$work/home" XDG_RUNTIME_DIR="$work/run" APPDATA="$work/appdata" QUILLMARK_NO_ERROR_DIALOG=1 \
    QUILLMARK_LOG=debug MESA_SHADER_CACHE_DISABLE=true
  unset QUILLMARK_PROFILE AT_SPI_BUS_ADDRESS
  mkdir -p "$HOME" "$APPDATA/Quillmark" "$work/shots"
  mkdir -m 700 "$XDG_RUNTIME_DIR"
  log="$APPDATA/Quillmark/quillmark.log"
  ln -sf "$log" log.txt
}
