#!/usr/bin/env bash
# The deep reference's memory: the renderer's estimate of it is the peak it reaches (within 10 %),
# and a data or address-space limit below the estimate is refused before any work.
# Usage: reference_memory_test.sh RENDER [sanitized]  (skipped under the sanitizers, whose
# allocator and shadow memory change every figure)
set -uo pipefail
render=$1
sanitized=${2:-0}
if [ "$sanitized" = 1 ]; then
    echo "reference memory: skipped under the sanitizers"
    exit 77
fi
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cd "$tmp" || exit 1
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# Views whose orbits never escape, so every reference runs to its limit: a few hundred MiB, a
# second or two each. A sequence's shallower frames build tables of their own beside the
# reference's, one set at a time. name | limit that refuses it | view | iteration limit | output
cases=(
    "mandelbrot, double deltas|-v 240000|--mode mandelbrot --zoom 1e100 --center -0.1,0.1|4000000|o.png"
    "mandelbrot, extended deltas|-d 150000|--mode mandelbrot --zoom 1e300 --center -0.1,0.1|3000000|o.png"
    "julia, two orbits|-d 150000|--mode julia --zoom 1e100 --center 0.01,0 --c -0.1,0.1|2000000|o.png"
    "sequence, extended frames|-d 150000|--mode mandelbrot --zoom 1e280 --frames 3 --zoom-to 1e300 --center -0.1,0.1|2000000|o%02d.png"
    "sequence into extended|-d 150000|--mode mandelbrot --zoom 1e100 --frames 2 --zoom-to 1e300 --center -0.1,0.1|2000000|o%02d.png"
)
peak() { sed -nE 's/^.* peak memory ([0-9.]+) MiB.*$/\1/p' "$1"; }
for row in "${cases[@]}"; do
    IFS='|' read -r name limit view iters out <<<"$row"
    rm -f ./*.png
    # shellcheck disable=SC2086
    (ulimit $limit && exec "$render" --size 8x8 $view --max-iter "$iters" -o "$out") 2>err.txt
    code=$?
    [ "$code" = 2 ] || fail "$name: under ulimit $limit exited $code: $(cat err.txt)"
    [ -n "$(find . -name '*.png')" ] && fail "$name: under ulimit $limit wrote $(find . -name '*.png')"
    estimate=$(sed -nE 's/^orbelin-render: a 8x8 render needs about [0-9]+ MiB of memory \(([0-9]+) MiB of it the deep reference orbit\), only [0-9]+ MiB are available$/\1/p' err.txt)
    if [ -z "$estimate" ]; then
        fail "$name: under ulimit $limit said: $(cat err.txt)"
        continue
    fi
    # shellcheck disable=SC2086
    "$render" --size 8x8 $view --max-iter 1000 -o "$out" 2>base.txt || fail "$name: the small render failed: $(cat base.txt)"
    # shellcheck disable=SC2086
    "$render" --size 8x8 $view --max-iter "$iters" -o "$out" 2>full.txt || fail "$name: the render failed: $(cat full.txt)"
    base=$(peak base.txt) full=$(peak full.txt)
    if [ -z "$base" ] || [ -z "$full" ]; then
        fail "$name: no peak in: $(cat base.txt full.txt)"
        continue
    fi
    echo "$name: estimate $estimate MiB, peak $full MiB over $base MiB"
    awk -v e="$estimate" -v p="$full" -v b="$base" 'BEGIN { d = p - b - e; if (d < 0) d = -d; exit !(d <= 0.1 * e) }' ||
        fail "$name: the reference took $full - $base MiB, estimated $estimate MiB"
done

if [ $failures -eq 0 ]; then echo "reference memory: all passed"; fi
exit $((failures > 0))
