#!/usr/bin/env bash
# Keyframes against exact frames on one zoom video, side by side in one run: the processor time
# (user + system, orbelin-render and its ffmpeg together) of each path, alternating, and the PSNR
# of the keyframe video against the exact one (ffmpeg's psnr filter over every frame: 10 log10
# (255^2 / MSE), the MSE over all frames, pixels and the three colour channels).
# Usage: bench/keyframes-bench.sh [WxH] [seconds] [fps] [zoom-to] [rounds]
#        (default 1920x1080, 60 s at 60 fps, 1 to 1e100, 1 round)
set -euo pipefail
cd "$(dirname "$0")/.."
size=${1:-1920x1080}
seconds=${2:-60}
fps=${3:-60}
zoom_to=${4:-1e100}
rounds=${5:-1}
build=${BUILD_DIR:-build}
threads=${THREADS:-6}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j 6 --target orbelin-render >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
frames=$((seconds * fps))
# Beside the Misiurewicz point i, the cycling colours: every depth has detail, none is inside.
view=(--mode mandelbrot --size "$size" --center 0,1 --zoom 1 --zoom-to "$zoom_to" --frames "$frames" --fps "$fps"
      --max-iter 3000 --colouring cycle --threads "$threads")
echo "== keyframes against exact frames: $size, $frames frames at $fps fps, zoom 1 to $zoom_to, $threads threads, $(nproc) processors"
python3 - "$build/orbelin-render" "$work" "$rounds" "${view[@]}" <<'PY'
import os, re, resource, statistics, subprocess, sys
render, work, rounds, view = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4:]
def cpu():
    r = resource.getrusage(resource.RUSAGE_CHILDREN)
    return r.ru_utime + r.ru_stime
paths = {"exact": [], "keyframes": []}
for _ in range(rounds):
    for name, extra in (("exact", []), ("keyframes", ["--keyframes"])):
        out = os.path.join(work, name + ".mkv")
        if os.path.exists(out): os.remove(out)
        t0 = cpu()
        subprocess.run([render] + view + extra + ["--video", out], check=True, stderr=subprocess.DEVNULL)
        paths[name].append(cpu() - t0)
for name, t in paths.items():
    print("%-10s processor time min %.1f s median %.1f s" % (name, min(t), statistics.median(t)))
e, k = paths["exact"], paths["keyframes"]
print("ratio exact / keyframes: %.2fx (min) %.2fx (median)" % (min(e) / min(k), statistics.median(e) / statistics.median(k)))
p = subprocess.run(["ffmpeg", "-v", "info", "-nostats", "-i", os.path.join(work, "keyframes.mkv"), "-i",
                    os.path.join(work, "exact.mkv"), "-lavfi", "psnr", "-f", "null", "-"],
                   capture_output=True, text=True, check=True)
m = re.search(r"PSNR r:\S+ g:\S+ b:\S+ average:(\S+)", p.stderr) or re.search(r"average:(\S+)", p.stderr)
print("PSNR keyframes against exact: %s dB" % (m.group(1) if m else "?"))
PY
