#!/usr/bin/env bash
# The installer download (fetch, size and SHA-256 check while writing) next to `curl -o` and
# `sha256sum` on the same file from a local HTTPS server.
#   bench/update_download.sh [MIB]   (default 256; BUILD_DIR picks the build folder)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-build}
mib=${1:-256}
for t in openssl curl sha256sum python3; do command -v $t >/dev/null || { echo "$t is needed" >&2; exit 1; }; done
BUILD_DIR=$build "$root/scripts/build" qmtool >/dev/null
qmtool=$root/$build/bin/qmtool
tmp=$(mktemp -d)
server=
trap '[ -n "$server" ] && kill $server; rm -rf "$tmp"' EXIT
mkdir -p "$tmp/root/download" "$tmp/cache"
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout "$tmp/key.pem" \
  -out "$tmp/cert.pem" -days 1 -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 2>/dev/null
name=Quillmark-9.9.9-x86_64-linux-setup.run
head -c $((mib * 1048576)) /dev/urandom > "$tmp/root/download/$name"
size=$(stat -c %s "$tmp/root/download/$name")
sha=$(sha256sum "$tmp/root/download/$name" | cut -d' ' -f1)
python3 "$root/app/update/testdata/https_server.py" "$tmp/root" "$tmp/cert.pem" "$tmp/key.pem" "$tmp/port" &
server=$!
for _ in $(seq 100); do [ -f "$tmp/port" ] && break; sleep 0.05; done
site=https://127.0.0.1:$(cat "$tmp/port")

wall() { local s e; s=$(date +%s.%N); "$@" >/dev/null; e=$(date +%s.%N); echo "$e - $s" | bc; }
ours=$(wall env XDG_CACHE_HOME="$tmp/cache" "$qmtool" update download "$name" "$size" "$sha" --site "$site" --ca "$tmp/cert.pem")
peer=$(wall sh -c "curl -s --cacert '$tmp/cert.pem' -o '$tmp/peer.run' '$site/download/$name' && sha256sum '$tmp/peer.run'")
cmp -s "$tmp/cache/Quillmark-update/$name" "$tmp/root/download/$name" || { echo "download differs" >&2; exit 1; }
echo "update.download_${mib}mib ratio=$(echo "scale=3; $ours / $peer" | bc)   (${ours}s vs curl + sha256sum ${peer}s)"
