#!/usr/bin/env bash
# Deep views through the real program: a render at 1e1000 end to end, its view back digit for
# digit from the PNG and from a view file, the automatic choice of the engine at the double
# threshold, a sequence on one reference, progress on a terminal, and bad input.
# Usage: deep_test.sh RENDER DOCS_VIEW [sanitized]
set -uo pipefail
render=$1
docs_view=$2
sanitized=${3:-0}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cd "$tmp"
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# The README's view, a Misiurewicz point given to 1010 digits, made small.
x=$(sed -E 's/.* centerX=([^ ]*) .*/\1/' "$docs_view")
y=$(sed -E 's/.* centerY=([^ ]*) .*/\1/' "$docs_view")
[ ${#x} -gt 1000 ] && [ ${#y} -gt 1000 ] || fail "the README's view holds no deep centre: ${#x} ${#y}"
deep=(--mode mandelbrot --size 48x32 --zoom 1e1000 --center "$x,$y" --max-iter 12000)

# Distinct colours of a PPM file: one for a view the doubles cannot resolve.
colours() { tail -c +$(($(head -c 20 "$1" | head -n 3 | wc -c) + 1)) "$1" | od -An -v -tx1 -w3 | sort -u | wc -l; }

"$render" "${deep[@]}" -o deep.png --save-view deep.view 2>err.txt || fail "deep render: $(cat err.txt)"
grep -Eq '^mandelbrot 48x32: .*, deep reference [0-9]+ iterations at 3392 bits \([0-9]+ KiB\)$' err.txt ||
    fail "deep summary: $(cat err.txt)"
grep -q "^mode=mandelbrot zoom=1e+1000 centerX=$x centerY=$y cRe=0 cIm=0 .* width=48 height=32 precision=3392$" deep.view ||
    fail "deep view text: $(head -c 300 deep.view)"
"$render" "${deep[@]}" -o deep.ppm 2>/dev/null
"$render" "${deep[@]}" --deep off -o off.ppm 2>/dev/null
[ "$(colours off.ppm)" = 1 ] || fail "--deep off resolved a 1e1000 view: $(colours off.ppm) colours"
[ "$(colours deep.ppm)" -gt 4 ] || fail "the deep engine drew $(colours deep.ppm) colours"

# In bands and with samples a pixel, through the counts, the same pixels as whole.
"$render" "${deep[@]}" --band-rows 5 -o bands.ppm 2>/dev/null || fail "deep bands"
cmp -s deep.ppm bands.ppm || fail "a deep frame in bands differs from the whole one"
"$render" "${deep[@]}" --aa 2 -o aa.ppm 2>/dev/null || fail "deep --aa 2"
"$render" "${deep[@]}" --aa 2 --band-rows 3 -o aabands.ppm 2>/dev/null || fail "deep --aa 2 in bands"
cmp -s aa.ppm aabands.ppm || fail "a deep --aa 2 frame in bands differs from the whole one"
cmp -s aa.ppm deep.ppm && fail "--aa 2 changed nothing on a deep frame"

# Back from the PNG and from the view file: the same text and the same picture.
"$render" --from-png deep.png -o again.png --save-view again.view 2>/dev/null || fail "--from-png of a deep view"
cmp -s deep.view again.view || fail "the view read back from the PNG differs"
cmp -s deep.png again.png || fail "the picture rendered from the PNG differs"
"$render" --from-view deep.view -o fromview.png 2>/dev/null || fail "--from-view"
cmp -s deep.png fromview.png || fail "the picture rendered from the view file differs"
# A list of views as F2 and --save-view append them: the last by default, FILE:N for view N, and
# blank lines are no views.
"$render" --mode julia --size 8x8 -o julia.png --save-view julia.view 2>/dev/null || fail "julia.view"
{ cat deep.view; printf '\n'; cat julia.view; printf ' \r\n\n'; } >list.txt
for c in "list.txt|julia.png" "list.txt:2|julia.png" "list.txt:1|deep.png"; do
    "$render" --from-view "${c%%|*}" -o fromlist.png 2>err.txt && cmp -s fromlist.png "${c#*|}" ||
        fail "--from-view ${c%%|*} is not ${c#*|}: $(cat err.txt)"
done
# A view file may be edited: a CRLF line end, and a zoom given shallower.
sed 's/zoom=1e+1000/zoom=2.5e999/' deep.view | sed 's/$/\r/' >edited.view
"$render" --from-view edited.view -o edited.png --save-view edited-back.view 2>/dev/null || fail "an edited view file"
grep -q "zoom=2.5e+999 centerX=$x " edited-back.view || fail "edited view: $(head -c 200 edited-back.view)"

# A shallow view keeps its old text, without a precision.
"$render" --mode mandelbrot --size 48x32 -o shallow.png --save-view shallow.view 2>/dev/null
[ "$(cat shallow.view)" = "mode=mandelbrot zoom=0.16500000000000001 centerX=-0.5 centerY=0 cRe=0 cIm=0 hue=324 maxIter=256 banding=0 width=48 height=32" ] ||
    fail "shallow view text: $(cat shallow.view)"

# At the threshold: one pixel of a 64-wide frame spans 2^-48 at zoom 2^42.
for case in "4398046511104 double" "4398046511105 deep" "1e300 deep"; do
    zoom=${case% *}
    want=${case#* }
    for mode in mandelbrot julia; do
        args=(--mode "$mode" --size 64x8 --center -0.75,0.1 --zoom "$zoom" --max-iter 200)
        "$render" "${args[@]}" -o auto.ppm 2>err.txt || fail "$mode at $zoom: $(cat err.txt)"
        got=double
        grep -q 'deep reference' err.txt && got=deep
        [ "$got" = "$want" ] || fail "$mode at zoom $zoom took the $got path"
        if [ "$want" = double ]; then
            "$render" "${args[@]}" --deep off -o off.ppm 2>/dev/null
            cmp -s auto.ppm off.ppm || fail "$mode at $zoom: auto differs from the double kernels"
        else
            "$render" "${args[@]}" --deep on -o on.ppm 2>/dev/null
            cmp -s auto.ppm on.ppm || fail "$mode at $zoom: auto differs from the deep engine"
        fi
    done
done
# Where the doubles resolve, the engine's samples fall where theirs do: a twentieth of a
# thousandth of a pixel off changes some 2 % of the bytes.
for aa in 1 3; do
    shallow=(--mode mandelbrot --size 160x90 --zoom 3 --center -0.75,0.1 --max-iter 500 --aa $aa)
    "$render" "${shallow[@]}" --deep on -o on.ppm 2>/dev/null
    "$render" "${shallow[@]}" --deep off -o off.ppm 2>/dev/null
    differ=$(cmp -l on.ppm off.ppm | wc -l)
    [ "$differ" -lt 43 ] || fail "--aa $aa: the engine and the doubles differ in $differ of 43200 bytes"
done

# The antenna tip and the end of its Julia set, where the rounded orbit sits on |z| = 2: the
# fast engine draws the exact arithmetic's picture, pixel for pixel.
for tip in "mandelbrot --zoom 1e20 --center -1.99999999999999999999,0" \
    "julia --zoom 1e30 --center 1.999999999999999999999999999,0 --c -2,0"; do
    # shellcheck disable=SC2086
    args=(--mode $tip --size 160x90 --max-iter 1000)
    "$render" "${args[@]}" -o tip.ppm 2>err.txt || fail "tip $tip: $(cat err.txt)"
    grep -q 'deep reference 1000 iterations' err.txt || fail "tip $tip: $(cat err.txt)"
    "$render" "${args[@]}" --kernel plain -o tip-exact.ppm 2>/dev/null
    cmp -s tip.ppm tip-exact.ppm || fail "tip $tip: $(cmp -l tip.ppm tip-exact.ppm | wc -l) bytes differ from --kernel plain"
done

# Newton beside a point of its Julia set goes deep past the doubles too: the MPFR oracle's
# pixels (--kernel plain), and the same view and picture back from the PNG.
newton=(--mode newton --size 24x16 --zoom 1e30 --max-iter 3000
    --center -5.37970618437231345181942077134564617025369023592258726475e-1,-1.73397371226955213381891361268433587962337251103283243541e-1)
"$render" "${newton[@]}" -o newton.png --save-view newton.view 2>err.txt || fail "deep newton: $(cat err.txt)"
grep -Eq '^newton 24x16: .*, deep reference [0-9]+ iterations at [0-9]+ bits' err.txt || fail "newton summary: $(cat err.txt)"
"$render" "${newton[@]}" -o newton.ppm 2>/dev/null
"$render" "${newton[@]}" --kernel plain -o newton-exact.ppm 2>/dev/null
cmp -s newton.ppm newton-exact.ppm || fail "deep newton: $(cmp -l newton.ppm newton-exact.ppm | wc -l) bytes differ from --kernel plain"
[ "$(colours newton.ppm)" -gt 4 ] || fail "the deep engine drew $(colours newton.ppm) newton colours"
"$render" --from-png newton.png -o newton-again.png --save-view newton-again.view 2>/dev/null || fail "--from-png of a deep newton view"
cmp -s newton.view newton-again.view || fail "the newton view read back from the PNG differs"
cmp -s newton.png newton-again.png || fail "the newton picture rendered from the PNG differs"
# The roots colouring on the same deep view: the oracle's pixels, the bands' and --aa's, and the
# view (colouring=roots) and picture back from the PNG.
"$render" "${newton[@]}" --colouring roots -o roots.png --save-view roots.view 2>err.txt || fail "deep roots: $(cat err.txt)"
grep -q 'colouring=roots' roots.view || fail "the deep roots view says: $(cat roots.view)"
"$render" "${newton[@]}" --colouring roots -o roots.ppm 2>/dev/null
"$render" "${newton[@]}" --colouring roots --kernel plain -o roots-exact.ppm 2>/dev/null
cmp -s roots.ppm roots-exact.ppm || fail "deep roots: $(cmp -l roots.ppm roots-exact.ppm | wc -l) bytes differ from --kernel plain"
"$render" "${newton[@]}" --colouring roots --band-rows 3 -o roots-bands.ppm 2>/dev/null
cmp -s roots.ppm roots-bands.ppm || fail "deep roots in bands differ"
cmp -s roots.ppm newton.ppm && fail "the deep roots colouring drew the seed colouring"
"$render" "${newton[@]}" --colouring roots --aa 2 -o roots-aa.ppm 2>err.txt || fail "deep roots --aa: $(cat err.txt)"
"$render" "${newton[@]}" --colouring roots --aa 2 --band-rows 5 -o roots-aa-bands.ppm 2>/dev/null
cmp -s roots-aa.ppm roots-aa-bands.ppm || fail "deep roots --aa in bands differ"
# The 2 x 2 samples are the pixels of the finer frame 49x33 at zoom 1e30 x 48/49: each pixel their
# mean, rounded.
"$render" "${newton[@]}" --colouring roots --size 49x33 --zoom 9.795918367346938775510204081632653061224489795918e29 \
    -o roots-fine.ppm 2>/dev/null || fail "deep roots, the finer frame"
python3 - roots-aa.ppm roots-fine.ppm <<'PY' || fail "deep roots --aa is not the mean of its samples"
import sys
def body(name, w, h):
    d = open(name, "rb").read()
    return d[len(d) - w * h * 3:]
aa, fine = body(sys.argv[1], 24, 16), body(sys.argv[2], 49, 33)
worst = max(abs(aa[(y * 24 + x) * 3 + c] - sum(fine[((2 * y + j) * 49 + 2 * x + i) * 3 + c]
                                               for i in (0, 1) for j in (0, 1)) / 4)
            for y in range(16) for x in range(24) for c in range(3))
sys.exit(worst > 0.5)
PY
"$render" --from-png roots.png -o roots-again.png --save-view roots-again.view 2>/dev/null || fail "--from-png of deep roots"
cmp -s roots.view roots-again.view || fail "the roots view read back from the PNG differs"
cmp -s roots.png roots-again.png || fail "the roots picture rendered from the PNG differs"
# Past 1e77 from 0 every double step overflows at once, by the rule for values that are not
# numbers: such a frame stays the doubles'.
"$render" --mode newton --size 16x8 --center 1e80,0 --zoom 1e-60 --max-iter 20 -o far.ppm 2>err.txt || fail "far newton: $(cat err.txt)"
grep -q 'deep reference' err.txt && fail "a newton frame past the overflow took the deep path"

# A sequence into 1e60: one reference for all frames, each frame's own zoom in its PNG, and a
# split run equal to the whole one.
seq=(--mode mandelbrot --size 32x16 --center "$x,$y" --zoom 1 --frames 4 --zoom-to 1e60 --max-iter 3000)
mkdir whole split
"$render" "${seq[@]}" -o whole/f_%01d.png 2>err.txt || fail "deep sequence: $(cat err.txt)"
[ "$(grep -c 'deep reference' err.txt)" = 1 ] || fail "deep sequence summary: $(cat err.txt)"
"$render" "${seq[@]}" --frame-range 0:1 -o split/f_%01d.png 2>/dev/null
"$render" "${seq[@]}" --frame-range 2:3 -o split/f_%01d.png 2>/dev/null
for k in 0 1 2 3; do
    cmp -s "whole/f_$k.png" "split/f_$k.png" || fail "sequence frame $k differs between the whole and the split run"
done
"$render" --from-png whole/f_3.png -o last.png --save-view last.view 2>/dev/null
grep -q "zoom=1e+60 centerX=" last.view || fail "the last frame's zoom: $(head -c 100 last.view)"
"$render" --from-png whole/f_1.png -o one.png --save-view one.view 2>/dev/null
grep -Eq "zoom=(1\.0000000000|9\.9999999999)[0-9]*e\+(20|19) centerX=" one.view || fail "frame 1's zoom: $(head -c 100 one.view)"

# On a terminal the bar covers the reference orbit, then the rows.
if command -v script >/dev/null; then
    script -qec "'$render' --mode mandelbrot --size 32x64 --zoom 1e40 --max-iter 3000 -o tty.png" /dev/null >tty.txt 2>&1 </dev/null
    grep -q 'reference iterations' tty.txt || fail "no reference progress: $(head -c 300 tty.txt)"
    grep -Eq '64/64 rows' tty.txt || fail "no row progress: $(head -c 300 tty.txt)"
fi

# --save-view beside a render that fails writes nothing either.
"$render" "${deep[@]}" -o nodir/x.png --save-view v.txt 2>/dev/null && fail "a failed render succeeded"
[ -e v.txt ] && fail "a failed render left its view file"

# Bad input: exit 2, one line that says what is wrong, no file.
mkdir fixtures
printf 'mode=mandelbrot zoom=1e100001 centerX=0 centerY=0 cRe=0 cIm=0 hue=0 maxIter=9 banding=0 width=8 height=8\n' >fixtures/toodeep.view
printf 'mode=mandelbrot zoom=1 centerX=0 centerY=0 cRe=0 cIm=0 hue=0 maxIter=9 banding=0 width=8 height=8 depth=3\n' >fixtures/bad.view
cp deep.view fixtures/deep.view
cases=(
    "--zoom 1e100001|invalid value for --zoom: '1e100001' (zoom past 1e100000, the deepest this program renders)"
    "--zoom -1e2000|(zoom must be positive)"
    "--zoom 1e1000x|(expected a finite number)"
    "--zoom nan|(expected a finite number)"
    "--frames 2 --zoom-to 1e100001 -o f_%01d.png|invalid value for --zoom-to: '1e100001' (zoom past 1e100000"
    "--center 0.1.2,0|(expected two finite numbers as RE,IM)"
    "--c 1e400,0|(expected two finite numbers as RE,IM)"
    "--deep sideways|invalid value for --deep: 'sideways' (expected auto, on or off)"
    "--deep|option --deep needs a value"
    "--from-view missing.view|cannot read missing.view"
    "--from-view fixtures|cannot read fixtures: not a regular file"
    "--from-view fixtures/bad.view|fixtures/bad.view: not a view: unknown entry 'depth'"
    "--from-view fixtures/toodeep.view|fixtures/toodeep.view: not a view: zoom past 1e100000"
    "--from-view fixtures/deep.view:2|fixtures/deep.view: no view 2 (it holds 1)"
    "--from-view fixtures/deep.view --from-png x.png|--from-view cannot be combined with --from-log or --from-png"
    "--mode julia --from-view fixtures/deep.view|--mode cannot be combined with --from-view"
    "--save-view|option --save-view needs a value"
    "--mode mandelbrot --zoom 1e50 --max-iter 2147483647|a deep reference orbit of 2147483647 iterations needs about"
)
for c in "${cases[@]}"; do
    args=${c%%|*}
    want=${c#*|}
    rm -rf out && mkdir out && cp -r fixtures out/ && cd out
    # shellcheck disable=SC2086
    "$render" --size 8x8 -o out.png $args 2>err.txt >/dev/null
    code=$?
    [ "$code" = 2 ] || fail "'$args' exited $code"
    [ "$(wc -l <err.txt)" = 1 ] || fail "'$args' printed: $(cat err.txt)"
    grep -qF -- "$want" err.txt || fail "'$args' said '$(cat err.txt)', not '$want'"
    left=$(find . -mindepth 1 ! -name err.txt ! -path './fixtures*' | wc -l)
    [ "$left" = 0 ] || fail "'$args' left files: $(find . -mindepth 1 ! -name err.txt ! -path './fixtures*')"
    cd ..
done

# A reference the machine cannot hold is refused before any work, and says so.
if [ "$sanitized" != 1 ]; then
    (ulimit -v 300000 && "$render" --mode mandelbrot --size 8x8 --zoom 1e50 --max-iter 100000000 -o big.png) 2>err.txt
    code=$?
    [ "$code" = 2 ] || fail "reference memory: exited $code"
    grep -Eq '^orbelin-render: a 8x8 render needs about [0-9]+ MiB of memory \([0-9]+ MiB of it the deep reference orbit\), only [0-9]+ MiB are available$' \
        err.txt || fail "reference memory said: $(cat err.txt)"
    [ -e big.png ] && fail "reference memory left big.png"
fi

if [ $failures -eq 0 ]; then echo "deep cli: all passed"; fi
exit $((failures > 0))
