#!/usr/bin/env bash
# What a view file, a PNG and --save-view record is the view drawn, digit for digit and at the
# precision used; view files read numbers as the command line does; both outputs are checked
# before any work; messages name the fault.
# Usage: views_test.sh RENDER DOCS_VIEW
set -uo pipefail
render=$1
docs_view=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cd "$tmp"
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
field() { sed -E "s/.* $1=([^ ]*).*/\1/" "$2"; }

# The README's Misiurewicz point, 1010 digits: its orbit follows the point's for as many
# iterations as the digits the orbit keeps, so the precision shows in the centre pixel.
x=$(field centerX "$docs_view")
y=$(field centerY "$docs_view")
view() { echo "mode=mandelbrot zoom=1e600 centerX=$x centerY=$y cRe=0 cIm=0 hue=250 maxIter=9000 banding=0 width=32 height=2$1"; }

# A precision in the view is the one the orbit runs at, and the one the summary and the saved
# view say; 2066 bits lose the point's digits where 6000 and 20000 keep them.
for p in 2066 6000 20000; do
    view " precision=$p" >p$p.view
    "$render" --from-view p$p.view -o p$p.ppm --save-view p$p.saved 2>err.txt || fail "precision=$p: $(cat err.txt)"
    grep -q "deep reference [0-9]* iterations at $p bits" err.txt || fail "precision=$p, the summary: $(cat err.txt)"
    [ "$(field precision p$p.saved)" = $p ] || fail "precision=$p saved as $(field precision p$p.saved)"
done
cmp -s p6000.ppm p20000.ppm || fail "6000 and 20000 bits drew different pixels"
cmp -s p2066.ppm p6000.ppm && fail "precision=2066 and precision=6000 drew the same pixels: the precision was not used"

# Every frame of a sequence drawn again from its PNG: the same pixels (the shared reference
# ran at the deepest frame's precision, which the shallower frames record).
mkdir seq
"$render" --mode mandelbrot --size 32x24 --center -1.9,1e-300 --zoom 1e100 --frames 6 --zoom-to 1e600 --max-iter 3000 \
    -o seq/f_%01d.png 2>err.txt || fail "sequence: $(cat err.txt)"
for k in 0 1 2 3 4 5; do
    "$render" --from-png seq/f_$k.png -o seq/again_$k.png 2>/dev/null || fail "frame $k from its PNG"
    cmp -s seq/f_$k.png seq/again_$k.png || fail "frame $k drawn again from its PNG differs"
done

# Whichever path draws it, the saved view and the PNG hold the zoom asked for.
zoom_cases=(
    "--mode mandelbrot --center 100,100"
    "--mode mandelbrot --deep off"
    "--mode julia --deep off"
    "--mode newton"
)
for c in "${zoom_cases[@]}"; do
    # shellcheck disable=SC2086
    "$render" $c --zoom 1e1000 --size 16x8 --max-iter 50 -o z.png --save-view z.view 2>/dev/null || fail "'$c' at 1e1000"
    [ "$(field zoom z.view)" = "1e+1000" ] || fail "'$c': the saved view's zoom is $(field zoom z.view)"
    "$render" --from-png z.png -o z2.png --save-view z2.view 2>/dev/null || fail "'$c': from its PNG"
    cmp -s z.view z2.view || fail "'$c': the PNG holds another view: $(head -c 100 z2.view)"
    cmp -s z.png z2.png || fail "'$c': the PNG drawn again differs"
done

# A view file without a precision reads long numbers exactly, as the command line does; a
# view of the doubles keeps its text.
cx=-0.74364388703715870475219150611477
cy=0.13182590420531197049996
long=(--mode mandelbrot --zoom 1e20 --center "$cx,$cy" --size 32x24 --max-iter 2000)
"$render" "${long[@]}" -o cl.png 2>/dev/null || fail "long centre on the command line"
echo "mode=mandelbrot zoom=1e20 centerX=$cx centerY=$cy cRe=0 cIm=0 hue=324 maxIter=2000 banding=0 width=32 height=24" >long.view
"$render" --from-view long.view -o lv.png --save-view lv.view 2>/dev/null || fail "long centre in a view file"
cmp -s cl.png lv.png || fail "a view file's 32-digit centre drew another picture than the command line's"
grep -q "centerX=-7.4364388703715870475219150611477e-1 centerY=1.3182590420531197049996e-1 " lv.view ||
    fail "the long centre came back as $(head -c 200 lv.view)"
"$render" --mode mandelbrot --zoom 3 --center 0.1,-0.7 --size 32x24 -o d.png --save-view d.view 2>/dev/null
"$render" --from-view d.view -o d2.png --save-view d2.view 2>/dev/null || fail "a doubles view file"
cmp -s d.view d2.view && cmp -s d.png d2.png || fail "a doubles view changed: $(cat d.view d2.view)"
# '+' as on the command line.
echo "mode=mandelbrot zoom=+3 centerX=+0.25 centerY=0 cRe=0 cIm=0 hue=+324 maxIter=+40 banding=0 width=16 height=8" >plus.view
"$render" --from-view plus.view -o plus.png 2>err.txt || fail "'+' in a view file: $(cat err.txt)"
"$render" --mode mandelbrot --zoom +3 --center +0.25,0 --max-iter +40 --size 16x8 -o plus2.png 2>/dev/null
cmp -s plus.png plus2.png || fail "'+' read otherwise in a view file"

# --save-view - writes the view to standard output.
"$render" --mode newton --size 8x4 -o s.png --save-view - >stdout.txt 2>/dev/null || fail "--save-view -"
[ "$(cat stdout.txt)" = "mode=newton zoom=2e-08 centerX=0 centerY=0 cRe=0 cIm=0 hue=246 maxIter=54 banding=0 width=8 height=4" ] ||
    fail "--save-view - wrote '$(cat stdout.txt)'"
[ -e ./- ] && fail "--save-view - made a file named -"

# Bad input and clashing outputs: exit 2, one line, nothing written (the check comes before
# the render, so no picture either).
mkdir fixtures fixtures/sub
for z in -1e1000 1e-1000; do
    echo "mode=mandelbrot zoom=$z centerX=0 centerY=0 cRe=0 cIm=0 hue=0 maxIter=9 banding=0 width=8 height=8" >fixtures/z$z.view
done
cases=(
    "-o x.png --save-view x.png|--save-view x.png is also the file of -o x.png"
    "-o x.png --save-view fixtures/sub/../../x.png|is also the file of -o x.png"
    "--deep on --zoom 1e30 --save-view r.bin --save-reference r.bin|--save-reference r.bin is also the file of --save-view r.bin"
    "-o - --save-view -|-o - and --save-view - cannot both write to standard output"
    "--frames 3 --zoom-to 2 -o f_%01d.png --save-view f_2.png|--save-view f_2.png is also a frame of -o f_%01d.png"
    "-o x.png --save-view nodir/v.txt|cannot write nodir/v.txt: No such file or directory"
    "-o x.png --save-view fixtures|cannot write fixtures: Is a directory"
    "-o nodir/x.png --save-view v.txt|cannot write nodir/x.png: No such file or directory"
    "--frames 2 --zoom-to 2 -o nodir/f_%01d.png|cannot write nodir/f_0.png"
    "--zoom 1e-400|invalid value for --zoom: '1e-400' (zoom below 4.9e-324, the least a double holds)"
    "--zoom 1e2147483648|invalid value for --zoom: '1e2147483648' (zoom past 1e100000, the deepest this program renders)"
    "--zoom -1e2147483648|(zoom must be positive)"
    "--from-view fixtures/z-1e1000.view|fixtures/z-1e1000.view: not a view: zoom must be positive"
    "--from-view fixtures/z1e-1000.view|fixtures/z1e-1000.view: not a view: zoom below 4.9e-324"
)
for c in "${cases[@]}"; do
    args=${c%%|*}
    want=${c#*|}
    rm -rf out && mkdir out && cp -r fixtures out/ && cd out
    # shellcheck disable=SC2086
    "$render" --size 8x8 -o x.png $args 2>err.txt >/dev/null
    code=$?
    [ "$code" = 2 ] || fail "'$args' exited $code"
    [ "$(wc -l <err.txt)" = 1 ] || fail "'$args' printed: $(cat err.txt)"
    grep -qF -- "$want" err.txt || fail "'$args' said '$(cat err.txt)', not '$want'"
    left=$(find . -mindepth 1 ! -name err.txt ! -path './fixtures*' | wc -l)
    [ "$left" = 0 ] || fail "'$args' left files: $(find . -mindepth 1 ! -name err.txt ! -path './fixtures*')"
    cd ..
done

# The video's file is an output too.
out=$("$render" --size 8x8 --frames 3 --zoom-to 2 --video v.mkv --save-view v.mkv 2>&1)
[ $? = 2 ] && [ "$out" = "orbelin-render: --save-view v.mkv is also the file of --video v.mkv: give each its own file" ] &&
    [ ! -e v.mkv ] || fail "video and view in one file: $out"

if [ $failures -eq 0 ]; then echo "views cli: all passed"; fi
exit $((failures > 0))
