#!/usr/bin/env bash
# The installed program as the desktop meets it.
#   install_test.sh tree BUILD_DIR      install into a temporary DESTDIR: every file in place,
#                                       the desktop entry and the AppStream file valid, each
#                                       desktop action a command of the program, the
#                                       uninstaller removing every file it put down
#   install_test.sh package BUILD_DIR   scripts/package makes a .deb that lists those files
set -euo pipefail
mode=$1
build=$(realpath "$2")
root=$(cd "$(dirname "$0")/.." && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

sizes="16 22 24 32 48 64 128 256"
metainfo=usr/share/metainfo/app.quillmark.quillmark.metainfo.xml
expected="usr/bin/quillmark usr/bin/quillmark-app usr/bin/quillmark-file-dialog usr/bin/quillmark-uninstall usr/share/applications/quillmark.desktop $metainfo usr/share/doc/quillmark/copyright"
for s in $sizes; do expected="$expected usr/share/icons/hicolor/${s}x${s}/apps/quillmark.png"; done

case $mode in
tree)
  DESTDIR="$tmp/root" cmake --install "$build" --prefix /usr >/dev/null
  cd "$tmp/root"
  for f in $expected; do [ -f "$f" ] || fail "$f not installed"; done
  [ -x usr/bin/quillmark ] && [ -x usr/bin/quillmark-app ] && [ -x usr/bin/quillmark-file-dialog ] && [ -x usr/bin/quillmark-uninstall ] || fail "programs not executable"
  for s in $sizes; do
    got=$(identify -format '%wx%h' "usr/share/icons/hicolor/${s}x${s}/apps/quillmark.png")
    [ "$got" = "${s}x${s}" ] || fail "icon ${s}x${s} is $got"
  done
  desktop-file-validate usr/share/applications/quillmark.desktop || fail "desktop entry invalid"
  # The notices of the libraries built in: Dear ImGui (MIT), GLFW (zlib), zxing-cpp (Apache 2.0).
  for notice in "Copyright (c) 2014-2021 Omar Cornut" "Copyright (c) 2006-2019 Camilla" "Apache License"; do
    grep -qF "$notice" usr/share/doc/quillmark/copyright || fail "the copyright file lacks \"$notice\""
  done
  appstreamcli validate --no-net "$metainfo" || fail "AppStream metadata invalid"
  grep -qx '<launchable type="desktop-id">quillmark.desktop</launchable>' <(sed 's/^ *//' "$metainfo") ||
    fail "the AppStream file does not launch the desktop entry"

  # Every action runs a subcommand the installed program knows.
  actions=$(sed -n 's/^Actions=//p' usr/share/applications/quillmark.desktop | tr ';' ' ')
  [ "$actions" = "Region Window FullScreen Record History Settings " ] || fail "actions: $actions"
  export HOME="$tmp/home" XDG_RUNTIME_DIR="$tmp/run" XDG_CONFIG_HOME="$tmp/config"
  mkdir -p "$HOME" "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
  for a in $actions; do
    exec_line=$(sed -n "/^\[Desktop Action $a\]/,/^\[/s/^Exec=//p" usr/share/applications/quillmark.desktop)
    read -r program command rest <<<"$exec_line"
    [ "$program" = quillmark ] && [ -n "$command" ] && [ -z "$rest" ] || fail "action $a runs '$exec_line'"
    usr/bin/quillmark help "$command" >/dev/null 2>&1 || fail "action $a: quillmark does not know '$command'"
  done
  usr/bin/quillmark help no-such-command >/dev/null 2>&1 && fail "the program accepts any subcommand"

  # The uninstaller hands back the desktop's Print keys that a crashed copy left taken: here the
  # desktop's screenshot key (a test schema, the keyfile backend) and the saved original with a
  # holder whose process is gone.
  mkdir -p "$tmp/schemas" "$XDG_CONFIG_HOME/glib-2.0/settings" "$XDG_CONFIG_HOME/Quillmark"
  cat >"$tmp/schemas/test.gschema.xml" <<'XML'
<schemalist>
  <schema id="org.gnome.shell.keybindings" path="/org/gnome/shell/keybindings/">
    <key name="show-screenshot-ui" type="as"><default>['Print']</default></key>
  </schema>
</schemalist>
XML
  glib-compile-schemas "$tmp/schemas"
  printf '[org/gnome/shell/keybindings]\nshow-screenshot-ui=[]\n' >"$XDG_CONFIG_HOME/glib-2.0/settings/keyfile"
  echo "([('', uint32 4000000, uint64 1, uint16 1)], [('gsettings:org.gnome.shell.keybindings', 'show-screenshot-ui', true, <['Print']>, <@as []>, @mv nothing)])" \
    >"$XDG_CONFIG_HOME/Quillmark/print-keys-taken.txt"

  # The uninstaller takes away everything the install put down and nothing else.
  touch usr/bin/other-program
  GSETTINGS_SCHEMA_DIR="$tmp/schemas" GSETTINGS_BACKEND=keyfile usr/bin/quillmark-uninstall >/dev/null ||
    fail "the uninstaller failed"
  grep -q show-screenshot-ui "$XDG_CONFIG_HOME/glib-2.0/settings/keyfile" && fail "the Print key was not handed back"
  [ -e "$XDG_CONFIG_HOME/Quillmark/print-keys-taken.txt" ] && fail "the saved takeover is still there"
  left=$(find . -type f | sort | tr '\n' ' ')
  [ "$left" = "./usr/bin/other-program " ] || fail "left after uninstall: $left"
  ;;
package)
  deb=$(BUILD_DIR="$build" "$root/scripts/package" --no-build "$tmp/out")
  [ "$(echo "$deb" | wc -l)" = 1 ] || fail "expected one package, got: $deb"
  contents=$(dpkg-deb --contents "$deb" | awk '{print $6}')
  for f in $expected; do grep -qx "./$f" <<<"$contents" || fail "$f not in the package"; done
  [ "$(dpkg-deb -f "$deb" Package)" = quillmark ] || fail "package name"
  depends=$(dpkg-deb -f "$deb" Depends)
  for d in zenity libgtk-3-0 libavcodec59 libtesseract5 libcurl4 libpulse0 libcanberra0 libc6; do grep -q "\b$d\b" <<<"$depends" || fail "Depends lacks $d: $depends"; done
  # Its removal hands the desktop's Print keys back.
  dpkg-deb -e "$deb" "$tmp/control"
  [ -x "$tmp/control/prerm" ] && sh -n "$tmp/control/prerm" || fail "no valid prerm"
  grep -q 'quillmark-app --hand-back-print-keys' "$tmp/control/prerm" || fail "the prerm does not hand the Print keys back"
  # The packaged entry and metadata are the validated ones.
  dpkg-deb -x "$deb" "$tmp/x"
  desktop-file-validate "$tmp/x/usr/share/applications/quillmark.desktop" || fail "packaged desktop entry invalid"
  appstreamcli validate --no-net "$tmp/x/$metainfo" || fail "packaged AppStream metadata invalid"
  ;;
*) fail "unknown mode $mode" ;;
esac
echo "ok"
