#!/usr/bin/env bash
# Decode rate of our barcode and QR-code scanner next to zbarimg (zbar-tools) on the same images:
# every image of CORPORA_DIR/barcodes/samples/<format>-<n>/ whose expected text lies beside
# it in a .txt of the same name (images whose expected content is binary, a .bin, are left out).
# An image counts as read when one of the decoded texts equals the expected text. The expected
# texts follow one writing of each symbology; both tools' texts are brought to it before the
# comparison: UPC-A and UPC-E as 13-digit EAN numbers (UPC-E expanded), Codabar with its start
# and stop letters removed on both sides, GS1 DataBar with the (01) identifier and without the
# brackets around identifiers. The falsepositives-* folders hold images without any code: every
# code reported there is a false positive.
#   bench/codes_vs_zbar.sh [CORPORA_DIR]   (BUILD_DIR picks the build folder, default build/)
# CORPORA_DIR is the folder holding barcodes/: the full corpus when you have it, by default the
# repository's sample in testdata/corpora.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-build}
corpora=$(cd "${1:-$root/testdata/corpora}" && pwd)
[ -d "$corpora/barcodes/samples" ] || { echo "no barcodes/samples in $corpora" >&2; exit 1; }
command -v zbarimg >/dev/null || { echo "zbarimg (zbar-tools) is needed" >&2; exit 1; }
BUILD_DIR=$build "$root/scripts/build" qmtool >/dev/null 2>&1 ||
  { [ -x "$root/$build/bin/qmtool" ] && echo "(build failed; using the qmtool already built)" >&2; } ||
  { echo "qmtool does not build" >&2; exit 1; }

QMTOOL=$root/$build/bin/qmtool SAMPLES=$corpora/barcodes/samples python3 - <<'PY'
import os, re, subprocess, time
from collections import defaultdict
from concurrent.futures import ThreadPoolExecutor

qmtool, samples = os.environ["QMTOOL"], os.environ["SAMPLES"]
exts = (".png", ".jpg", ".jpeg", ".webp", ".gif")

def unescape(s):
    return re.sub(r"\\(.)", lambda m: {"t": "\t", "n": "\n", "r": "\r", "\\": "\\"}.get(m.group(1), m.group(0)), s)

def upce_to_upca(t):
    # 8-digit UPC-E (number system, six digits, check digit) to 12-digit UPC-A.
    if len(t) != 8 or not t.isdigit():
        return t
    ns, d, check = t[0], t[1:7], t[7]
    last = d[5]
    if last in "012":
        body = d[0:2] + last + "0000" + d[2:5]
    elif last == "3":
        body = d[0:3] + "00000" + d[3:5]
    elif last == "4":
        body = d[0:4] + "00000" + d[4]
    else:
        body = d[0:5] + "0000" + last
    return ns + body + check

def normalise(fmt, t):
    if fmt.startswith("upce"):
        t = upce_to_upca(t)
    if fmt.startswith(("upca", "upce")) and len(t) == 12 and t.isdigit():
        t = "0" + t
    if fmt.startswith("codabar"):
        t = t.strip("ABCDabcd")
    if fmt.startswith(("rss", "databar")):
        t = t.replace("(", "").replace(")", "")
        if len(t) == 14 and t.isdigit():
            t = "01" + t
    return t

def ours(path):
    t0 = time.monotonic()
    p = subprocess.run([qmtool, "codes", path], capture_output=True, text=True, errors="replace")
    if p.returncode != 0:
        print("ours failed:", path, p.returncode, p.stderr.strip()[:200])
    texts = [unescape(l.split("\t", 2)[2]) for l in p.stdout.splitlines() if l.count("\t") >= 2]
    return texts, time.monotonic() - t0

def zbar(path):
    t0 = time.monotonic()
    p = subprocess.run(["zbarimg", "-q", "--xml", path], capture_output=True, text=True, errors="replace")
    texts = re.findall(r"<data(?: [^>]*)?><!\[CDATA\[(.*?)\]\]></data>", p.stdout, re.S)
    return texts, time.monotonic() - t0

jobs = []
for folder in sorted(os.listdir(samples)):
    d = os.path.join(samples, folder)
    if not os.path.isdir(d):
        continue
    fmt = re.sub(r"-\d+$", "", folder)
    for f in sorted(os.listdir(d)):
        stem, ext = os.path.splitext(f)
        if ext.lower() not in exts:
            continue
        txt = os.path.join(d, stem + ".txt")
        if fmt == "falsepositives":
            jobs.append((fmt, os.path.join(d, f), None))
        elif os.path.exists(txt):
            with open(txt, encoding="utf-8", errors="replace") as fh:
                jobs.append((fmt, os.path.join(d, f), fh.read()))

def run(job):
    fmt, path, expected = job
    (o, to), (z, tz) = ours(path), zbar(path)
    return fmt, path, expected, o, z, to, tz

with ThreadPoolExecutor(max_workers=os.cpu_count() or 2) as pool:
    results = list(pool.map(run, jobs))

rows = defaultdict(lambda: [0, 0, 0])
false_ours = false_zbar = fp_images = 0
time_ours = time_zbar = 0.0
for fmt, path, expected, o, z, to, tz in results:
    time_ours += to
    time_zbar += tz
    if expected is None:
        fp_images += 1
        false_ours += len(o)
        false_zbar += len(z)
        if o:
            print("false positive (ours):", path, o)
        continue
    want = {normalise(fmt, expected), normalise(fmt, expected.rstrip("\n"))}
    r = rows[fmt]
    r[0] += 1
    r[1] += any(normalise(fmt, t) in want for t in o)
    r[2] += any(normalise(fmt, t) in want for t in z)

print(f"{'format':24} {'images':>6} {'ours':>6} {'zbar':>6} {'ours %':>7} {'zbar %':>7}")
tot = [0, 0, 0]
for fmt in sorted(rows):
    n, a, b = rows[fmt]
    tot = [tot[0] + n, tot[1] + a, tot[2] + b]
    print(f"{fmt:24} {n:6} {a:6} {b:6} {100*a/n:7.1f} {100*b/n:7.1f}")
n, a, b = tot
print(f"{'all':24} {n:6} {a:6} {b:6} {100*a/n:7.1f} {100*b/n:7.1f}")
print(f"false positives on {fp_images} images without codes: ours {false_ours}, zbar {false_zbar}")
print(f"time per image (process included): ours {1000*time_ours/len(results):.0f} ms, zbar {1000*time_zbar/len(results):.0f} ms")
PY
