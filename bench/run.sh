#!/usr/bin/env bash
# Builds the benchmarks and runs them: every view of bench/views.txt with the plain and the fast
# kernel on one thread and on all (summary table at the end), then the cost of putting a 1920x1080
# frame on an X11 window, on a private Xvfb. Extra arguments go to the kernel benchmark
# (for example --benchmark_filter=seahorse or --sse2).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j "$(nproc)" --target kernel_bench present_bench >/dev/null

echo "== kernels ($(nproc) processors: $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | xargs))"
"$build/bench/kernel_bench" "$@"

echo
echo "== presenting a frame"
if ! command -v Xvfb >/dev/null; then
    echo "Xvfb is not installed; skipped"
    exit 0
fi
display=""
for n in $(seq 140 199); do
    if [ ! -e "/tmp/.X11-unix/X$n" ] && [ ! -e "/tmp/.X$n-lock" ]; then display=$n; break; fi
done
[ -n "$display" ] || { echo "no free display number"; exit 1; }
Xvfb ":$display" -screen 0 1920x1080x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
trap 'kill "$xvfb" 2>/dev/null; wait "$xvfb" 2>/dev/null || true' EXIT
for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X$display" ] && break; sleep 0.1; done
DISPLAY=":$display" timeout 120 "$build/bench/present_bench" 60
