#!/usr/bin/env bash
# --max-iter auto: the view text holds the limit chosen, so the PNG renders the same pixels again;
# every part of a sequence takes the deepest frame's limit; a bad value is refused.
set -uo pipefail
render=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cd "$tmp"
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
limitOf() { grep -o 'maxIter=[0-9]*' "$1" | cut -d= -f2; }

x=-0.743643887037158704752191506114774
y=0.131825904205311970493132056385139
for zoom in 1e10 1e30; do
    "$render" --mode mandelbrot --size 96x54 --zoom $zoom --center $x,$y --max-iter auto -o a.png --save-view a.view \
        2>/dev/null || fail "auto at $zoom"
    limit=$(limitOf a.view)
    [ -n "$limit" ] && [ "$limit" -gt 256 ] || fail "limit at $zoom: $(cat a.view)"
    "$render" --from-png a.png -o b.png 2>/dev/null && cmp -s a.png b.png || fail "--from-png at $zoom"
    "$render" --mode mandelbrot --size 96x54 --zoom $zoom --center $x,$y --max-iter "$limit" -o c.png 2>/dev/null &&
        cmp -s a.png c.png || fail "not the picture of limit $limit at $zoom"
done

# A sequence: the last frame decides, whichever frames a run renders.
seq=(--mode mandelbrot --size 48x27 --center $x,$y --zoom 1 --frames 6 --zoom-to 1e12 --max-iter auto)
"$render" "${seq[@]}" -o all_%02d.png --save-view all.view 2>/dev/null || fail "sequence"
"$render" "${seq[@]}" --frame-range 0:1 -o part_%02d.png --save-view part.view 2>/dev/null || fail "first frames"
[ "$(limitOf all.view)" = "$(limitOf part.view)" ] && [ "$(limitOf all.view)" -gt 256 ] ||
    fail "sequence limits: $(limitOf all.view) and $(limitOf part.view)"
cmp -s all_00.png part_00.png && cmp -s all_01.png part_01.png || fail "a part differs from the whole"

for bad in automatic "" -; do
    out=$("$render" --max-iter "$bad" -o x.png 2>&1)
    [ $? -eq 2 ] && [ "$(echo "$out" | wc -l)" -eq 1 ] && [ ! -e x.png ] || fail "--max-iter '$bad': $out"
done

if [ $failures -eq 0 ]; then echo "auto limit: all passed"; fi
exit $((failures > 0))
