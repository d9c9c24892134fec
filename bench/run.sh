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
# Xvfb picks a free display number itself and reports it through a pipe.
fifo=$(mktemp -u)
mkfifo "$fifo"
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3>"$fifo" >/dev/null 2>&1 &
xvfb=$!
trap 'kill "$xvfb" 2>/dev/null; wait "$xvfb" 2>/dev/null || true; rm -f "$fifo"' EXIT
display=$(timeout 20 head -n 1 "$fifo" || true)
[ -n "$display" ] || { echo "Xvfb did not start"; exit 1; }
DISPLAY=":$display" timeout 120 "$build/bench/present_bench" 60
