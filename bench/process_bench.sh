#!/usr/bin/env bash
# The whole orbelin-render process against XaoS's `xaos -render` on the same views and sizes:
# start, render, encode the PNG, write it and exit, timed from outside. Rounds alternate the
# two programs; each line gives the min and median wall time and their ratio.
# Usage: bench/process_bench.sh [rounds] [view-filter]   (default 7 rounds, the 1080p views)
# Installs Debian's xaos when it is missing (root needed); nothing else installs it.
set -euo pipefail
cd "$(dirname "$0")/.."
rounds=${1:-7}
only=${2:-}
build=${BUILD_DIR:-build}
if ! command -v xaos >/dev/null; then
    echo "installing Debian's xaos for the comparison" >&2
    apt-get update -q >/dev/null && DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends xaos >/dev/null
fi
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j "$(nproc)" --target orbelin-render >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
echo "== whole process, $(nproc) processors: $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | xargs); xaos $(dpkg-query -W -f='${Version}' xaos)"
# XaoS draws through Qt; the offscreen platform needs no display.
QT_QPA_PLATFORM=offscreen python3 - "$build/orbelin-render" "$work" "$rounds" "$only" bench/views.txt <<'EOF'
import os, statistics, subprocess, sys, time

render, work, rounds, only, views_file = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4], sys.argv[5]
procs = os.cpu_count()
views = []
for line in open(views_file):
    f = line.split()
    if not f or f[0].startswith("#"):
        continue
    name, mode, w, h, zoom, cx, cy, cre, cim, hue, maxiter, banding = f
    if (w, h) != ("1920", "1080") or (only and only not in name):
        continue
    views.append((name, mode, int(w), int(h), float(zoom), cx, cy, cre, cim, hue, maxiter, banding))

def xpf(v):
    name, mode, w, h, zoom, cx, cy, cre, cim, hue, maxiter, banding = v
    # Orbelin's width spans 1/zoom units and one scale serves both axes.
    span = 1 / zoom
    lines = ["(initstate)", "(formula '%s)" % ("newton" if mode == "newton" else "mandel"), "(maxiter %s)" % maxiter,
             "(view %s %s %.17g %.17g)" % (cx, cy, span, span * h / w)]
    if mode == "julia":
        lines += ["(julia #t)", "(juliaseed %s %s)" % (cre, cim)]
    path = os.path.join(work, name + ".xpf")
    open(path, "w").write("\n".join(lines) + "\n")
    return path

def orbelin(v, threads):
    name, mode, w, h, zoom, cx, cy, cre, cim, hue, maxiter, banding = v
    args = [render, "--mode", mode, "--size", "%dx%d" % (w, h), "--zoom", repr(zoom), "--center", cx + "," + cy,
            "--c", cre + "," + cim, "--hue", hue, "--max-iter", maxiter, "-o", os.path.join(work, "o.png")]
    if banding == "1":
        args.append("--banding")
    return args + (["--threads", str(threads)] if threads else [])

def xaos(v, threads):
    name, mode, w, h = v[:4]
    return ["xaos", "-render", xpf(v), "-size", "%dx%d" % (w, h), "-basename", os.path.join(work, "x"),
            "-renderframerate", "1", "-threads", str(threads or procs)]

def timed(args):
    t0 = time.perf_counter()
    r = subprocess.run(args, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    t = time.perf_counter() - t0
    if r.returncode != 0:
        sys.exit("failed: " + " ".join(args))
    return t

print("%-18s %-9s %10s %10s %10s %10s %8s %8s" % ("view", "threads", "orbelin min", "median", "xaos min", "median",
                                                   "min", "median"))
for v in views:
    for threads in (0, 1):
        a, b = orbelin(v, threads), xaos(v, threads)
        ta, tb = [], []
        for r in range(rounds):
            # Alternate which program goes first, so a drift in the machine's speed falls on both.
            for which in ((0, 1) if r % 2 == 0 else (1, 0)):
                (ta if which == 0 else tb).append(timed(a if which == 0 else b))
        ma, mb = statistics.median(ta), statistics.median(tb)
        print("%-18s %-9s %9.1fms %9.1fms %9.1fms %9.1fms %7.2fx %7.2fx" % (
            v[0], "all" if threads == 0 else "1", min(ta) * 1e3, ma * 1e3, min(tb) * 1e3, mb * 1e3,
            min(tb) / min(ta), mb / ma))
print("ratio = xaos time / orbelin-render time (above 1: orbelin-render is faster)")
EOF
