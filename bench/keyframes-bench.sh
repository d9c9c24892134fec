#!/usr/bin/env bash
# Keyframes against exact frames on one zoom video, side by side in one run: the processor time
# (user + system, orbelin-render and its ffmpeg together) of each path, alternating, and the PSNR
# of the keyframe video against the exact one (ffmpeg's psnr filter over every frame: 10 log10
# (255^2 / MSE), the MSE over all frames, pixels and the three colour channels). Then the same
# pair again with a stand-in for ffmpeg that only swallows the frames: the renderer's own
# ratio, without the encoder's share, which both paths pay alike.
# Usage: bench/keyframes-bench.sh [WxH] [seconds] [fps] [zoom-to] [rounds] [frames]
#        (default 1920x1080, 60 s at 60 fps, 1 to 1e100, 1 round; frames: only the first N of
#        the video, e.g. 600 for its first 10 s)
#        STEP=K for --keyframe-step K, NULL_ENCODER=0 to leave the second pair out.
set -euo pipefail
cd "$(dirname "$0")/.."
size=${1:-1920x1080}
seconds=${2:-60}
fps=${3:-60}
zoom_to=${4:-1e100}
rounds=${5:-1}
first=${6:-}
step=${STEP:-2}
null_encoder=${NULL_ENCODER:-1}
build=${BUILD_DIR:-build}
threads=${THREADS:-6}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j 6 --target orbelin-render >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
frames=$((seconds * fps))
# Beside the Misiurewicz point i, the cycling colours: every depth has detail, none is inside.
# The first N frames of the video: the same zooms, fewer frames (--zoom-to at frame N - 1).
if [ -n "$first" ]; then
    zoom_to=$(python3 -c "import sys; print('%.17g' % (float(sys.argv[1]) ** ((int(sys.argv[2]) - 1) / (int(sys.argv[3]) - 1))))" \
        "$zoom_to" "$first" "$frames")
    frames=$first
fi
view=(--mode mandelbrot --size "$size" --center 0,1 --zoom 1 --zoom-to "$zoom_to" --frames "$frames" --fps "$fps"
      --max-iter 3000 --colouring cycle --threads "$threads")
# The stand-in encoder: reads every frame, writes an empty file where ffmpeg would.
mkdir "$work/null"
cat >"$work/null/ffmpeg" <<'SH'
#!/usr/bin/env python3
import sys
while sys.stdin.buffer.read(1 << 20):
    pass
open(sys.argv[-1][len("file:"):], "wb").close()
SH
chmod +x "$work/null/ffmpeg"
echo "== keyframes (step $step) against exact frames: $size, $frames frames at $fps fps, zoom 1 to $zoom_to, $threads threads, $(nproc) processors"
python3 - "$build/orbelin-render" "$work" "$rounds" "$step" "$null_encoder" "${view[@]}" <<'PY'
import os, re, resource, statistics, subprocess, sys
render, work, rounds, step, null_encoder, view = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4], sys.argv[5] == "1", sys.argv[6:]
def cpu():
    r = resource.getrusage(resource.RUSAGE_CHILDREN)
    return r.ru_utime + r.ru_stime
encoders = {"ffmpeg": dict(os.environ)}
if null_encoder:
    encoders["no encoder"] = dict(os.environ, PATH=os.path.join(work, "null") + os.pathsep + os.environ["PATH"])
paths = {(enc, name): [] for enc in encoders for name in ("exact", "keyframes")}
for _ in range(rounds):
    for enc, env in encoders.items():
        for name, extra in (("exact", []), ("keyframes", ["--keyframes", "--keyframe-step", step])):
            out = os.path.join(work, name + (".mkv" if enc == "ffmpeg" else "-null.mkv"))
            if os.path.exists(out): os.remove(out)
            t0 = cpu()
            subprocess.run([render] + view + extra + ["--video", out], check=True, stderr=subprocess.DEVNULL, env=env)
            paths[(enc, name)].append(cpu() - t0)
for enc in encoders:
    for name in ("exact", "keyframes"):
        t = paths[(enc, name)]
        print("%-10s %-10s processor time min %.1f s median %.1f s" % (enc, name, min(t), statistics.median(t)))
    e, k = paths[(enc, "exact")], paths[(enc, "keyframes")]
    print("%-10s ratio exact / keyframes: %.2fx (min) %.2fx (median)" %
          (enc, min(e) / min(k), statistics.median(e) / statistics.median(k)))
p = subprocess.run(["ffmpeg", "-v", "info", "-nostats", "-i", os.path.join(work, "keyframes.mkv"), "-i",
                    os.path.join(work, "exact.mkv"), "-lavfi", "psnr", "-f", "null", "-"],
                   capture_output=True, text=True, check=True)
m = re.search(r"PSNR r:\S+ g:\S+ b:\S+ average:(\S+)", p.stderr) or re.search(r"average:(\S+)", p.stderr)
print("PSNR keyframes against exact: %s dB" % (m.group(1) if m else "?"))
PY
