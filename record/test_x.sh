# Sourced by the recording test scripts: `start_x SIZE` starts a private Xvfb (the server picks
# its display number), sets DISPLAY and `xpid`; needs `work` and `fail`.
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
