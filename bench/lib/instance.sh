# A warm tray instance for the benchmarks, in a private home, data and runtime folder under
# $out, on a 1920x1080 Xvfb with openbox. Sourced by bench/overlay_open.sh,
# bench/freeze_with_windows.sh and bench/instance_memory.sh.
#   instance_folders                  makes $out/home, $out/run (0700) and $out/appdata
#   instance_xvfb [VAR=VALUE...] CMD  runs CMD on its own Xvfb in the instance's environment
#   start_instance [OPENBOX ARGS...]  (on that display) starts openbox ($wm) and the tray
#                                     instance from $bin ($instance), and waits until it listens

instance_folders() {
  mkdir -p "$out/home" "$out/run" "$out/appdata"
  chmod 700 "$out/run"
}

instance_xvfb() {
  env -u DISPLAY HOME="$out/home" XDG_RUNTIME_DIR="$out/run" APPDATA="$out/appdata" QUILLMARK_NO_ERROR_DIALOG=1 \
    MESA_SHADER_CACHE_DISABLE=true "$root/scripts/xvfb-run" --screen 1920x1080x24 env "$@"
}

start_instance() {
  openbox --sm-disable "$@" >/dev/null 2>&1 &
  wm=$!
  xsetroot -solid "#3366cc"
  "$bin/quillmark" --tray >/dev/null 2>&1 &
  instance=$!
  for _ in $(seq 200); do [ -S "$out/run/QuillMark.IPC.sock" ] && return 0; sleep 0.05; done
  echo "the instance did not start" >&2
  return 1
}
