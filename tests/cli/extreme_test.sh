#!/usr/bin/env bash
# Extreme views render without a fault (run under the sanitizers, any undefined behaviour stops it).
set -uo pipefail
render=$1
failures=0
views=(
    "--mode julia --zoom 1e-300"
    "--mode mandelbrot --zoom 1e-300 --banding"
    "--mode newton --zoom 1e-300"
    "--mode julia --zoom 1e300 --max-iter 64"
    "--mode mandelbrot --center 1e300,-1e300"
    "--mode newton --center 1e300,1e300 --max-iter 2147483647"
    "--mode julia --center 1e300,0 --c 1e300,1e300 --max-iter 2147483647"
    "--mode mandelbrot --max-iter -2147483648"
    "--mode newton --max-iter -2147483648 --banding"
    "--mode julia --hue -2147483648 --max-iter 3"
    "--mode julia --hue 2147483647 --max-iter 3 --banding"
)
for view in "${views[@]}"; do
    for size in 1x1 37x23; do
        # shellcheck disable=SC2086
        if ! "$render" $view --size "$size" --hud -o - >/dev/null 2>err.txt; then
            echo "FAIL: $view --size $size: $(cat err.txt)"
            failures=$((failures + 1))
        fi
    done
done
rm -f err.txt
[ $failures -eq 0 ] && echo "extreme views: all rendered"
exit $((failures > 0))
