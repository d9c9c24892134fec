#!/usr/bin/env bash
# The roots, distance and slope colourings through orbelin-render: each picture renders the same
# pixels again from its PNG and from its view file, the fast and the plain kernel agree, and
# what a colouring does not fit is refused with one line and exit 2, nothing written.
set -uo pipefail
render=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cd "$tmp"
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
pixels() { "$render" "$@" -o - 2>/dev/null | md5sum; }

m=(--mode mandelbrot --size 96x64 --zoom 2e4 --center -0.743643887037151,0.131825904205330 --max-iter 2000)
j=(--mode julia --size 96x64 --zoom 3 --center 0.1,0.2)
n=(--mode newton --size 96x64 --zoom 0.3)
# Deep views, drawn by the deep engine: past the doubles' precision, and past their range.
d20=(--mode julia --size 96x64 --zoom 1e20 --center 0,-1 --c 0,1 --max-iter 1500)
d300=(--mode mandelbrot --size 96x64 --zoom 1e300 --center 0,1 --max-iter 1500)
cases=(
    "n|--colouring roots|colouring=roots"
    "n|--colouring roots --banding --hue 20|colouring=roots"
    "m|--colouring distance|colouring=distance"
    "j|--colouring distance --palette-none|colouring=distance"
    "m|--slopes 0.6|slopes=0.59999999999999998 slopeAngle=45"
    "j|--slopes 1 --slope-angle 200 --colouring cycle --colour-period 30|colourPeriod=30 slopes=1 slopeAngle=200"
    "m|--colouring distance --slopes 0.4 --slope-angle -90|colouring=distance slopes=0.40000000000000002 slopeAngle=-90"
    "m|--colouring cycle --slopes 0.5|slopes=0.5 slopeAngle=45"
    "d20|--colouring distance|colouring=distance"
    "d300|--colouring distance --slopes 0.5 --slope-angle 100|colouring=distance slopes=0.5 slopeAngle=100"
    "d300|--slopes 0.8 --colouring cycle|slopes=0.80000000000000004 slopeAngle=45"
)
k=0
for c in "${cases[@]}"; do
    IFS='|' read -r view opts text <<<"$c"
    opts=${opts/--palette-none/}
    declare -n args=$view
    k=$((k + 1))
    # shellcheck disable=SC2086
    "$render" "${args[@]}" $opts -o a$k.png --save-view a$k.view 2>/dev/null || { fail "$c: run"; continue; }
    grep -q " $text" a$k.view || fail "$c: view file: $(cat a$k.view)"
    "$render" --from-png a$k.png -o b$k.png 2>/dev/null && cmp -s a$k.png b$k.png || fail "$c: --from-png"
    [ "$(pixels --from-view a$k.view)" = "$(pixels --from-png a$k.png)" ] || fail "$c: --from-view"
    # shellcheck disable=SC2086
    [ "$(pixels "${args[@]}" $opts --kernel plain)" = "$(pixels "${args[@]}" $opts)" ] || fail "$c: plain and fast differ"
    [ "$(pixels "${args[@]}")" != "$(pixels --from-png a$k.png)" ] || fail "$c: the seed picture"
done

bad=(
    "--mode julia --colouring roots|--colouring roots is not for the julia fractal"
    "--mode newton --colouring distance|--colouring distance is not for the newton fractal"
    "--mode newton --slopes 0.5|--slopes: not for the newton fractal"
    "--slopes 2|expected a strength from 0 (off) to 1"
    "--slopes 0.5 --slope-angle 1000|expected degrees from -360 to 360"
)
for c in "${bad[@]}"; do
    IFS='|' read -r opts says <<<"$c"
    # shellcheck disable=SC2086
    "$render" --size 32x16 $opts -o out.png 2>err.txt
    code=$?
    [ $code -eq 2 ] || fail "$opts: exit $code"
    [ "$(wc -l <err.txt)" -eq 1 ] && grep -qF -- "$says" err.txt || fail "$opts: $(cat err.txt)"
    [ -e out.png ] && fail "$opts: a picture was written" && rm -f out.png
done

[ $failures -eq 0 ] && echo "colourings tests passed"
exit $((failures > 0))
