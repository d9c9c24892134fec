#!/usr/bin/env bash
# The cycling colouring through orbelin-render: the PNG's view and a view file render the same
# pixels again, an auto period is written as the number it was, bands and samples keep the
# whole frame's period, and a sequence keeps its last frame's. deep.view: the README's 1e1000 view.
set -uo pipefail
render=$1
deepView=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cd "$tmp"
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
# The view a PNG holds, as text.
viewOf() { "$render" --from-png "$1" --size 1x1 -o view.ppm --save-view "$2" 2>/dev/null && sed -i "s/ width=1 height=1 / width=96 height=64 /" "$2"; }
pixels() { "$render" "$@" -o - 2>/dev/null | md5sum; }

m=(--mode mandelbrot --size 96x64 --zoom 2e4 --center -0.743643887037151,0.131825904205330 --max-iter 2000)

# A fixed period: through the PNG and through a view file.
"$render" "${m[@]}" --colouring cycle --colour-period 37.5 -o a.png --save-view a.view 2>/dev/null || fail "fixed run"
grep -q ' colouring=cycle colourPeriod=37.5$' a.view || fail "view file: $(cat a.view)"
"$render" --from-png a.png -o b.png 2>/dev/null && cmp -s a.png b.png || fail "--from-png, fixed period"
"$render" --from-view a.view -o c.png 2>/dev/null && cmp -s a.png c.png || fail "--from-view, fixed period"
[ "$(pixels "${m[@]}" --colouring cycle --colour-period 37.5 --kernel plain)" = \
  "$(pixels "${m[@]}" --colouring cycle --colour-period 37.5)" ] || fail "plain and fast differ"

# Auto: the files hold the period found; rendering them again gives the same picture.
"$render" "${m[@]}" --colouring cycle -o d.png --save-view d.view 2>/dev/null || fail "auto run"
grep -Eq ' colouring=cycle colourPeriod=[0-9]+$' d.view || fail "auto view file: $(cat d.view)"
"$render" --from-png d.png -o e.png 2>/dev/null && cmp -s d.png e.png || fail "--from-png, auto period"
viewOf d.png dpng.view
cmp -s d.view dpng.view || fail "PNG and view file differ: $(cat dpng.view)"
[ "$(pixels --from-view d.view)" = "$(pixels "${m[@]}" --colouring cycle)" ] || fail "auto is not the number it wrote"
# Back to seed from a cycle file: the seed picture of the view.
[ "$(pixels --from-view d.view --colouring seed)" = "$(pixels "${m[@]}")" ] || fail "--colouring seed over a file"

# Bands and samples: one period for the whole picture, as in the file.
"$render" "${m[@]}" --colouring cycle --band-rows 16 -o f.png --save-view f.view 2>/dev/null || fail "banded run"
[ "$(pixels --from-view f.view --band-rows 16)" = "$(pixels --from-view f.view)" ] || fail "bands differ from a whole frame"
"$render" "${m[@]}" --colouring cycle --aa 2 -o g.png 2>/dev/null || fail "aa run"
"$render" --from-png g.png --aa 2 -o h.png 2>/dev/null && cmp -s g.png h.png || fail "--aa 2 round trip"

# Any band height, a single band among them, gives the whole frame's pixels and period: a
# shallow view and the README's deep one, with and without samples.
periodIn() {
    "$render" --from-png "$1" --size 1x1 -o p.ppm --save-view p.view 2>/dev/null &&
        sed 's/.*colourPeriod=\([^ ]*\).*/\1/' p.view
}
shallow=("${m[@]}" --colouring cycle)
deep1000=(--from-view "$deepView" --size 160x90 --colouring cycle)
for name in shallow deep1000; do
    declare -n view=$name
    height=$([ $name = shallow ] && echo 64 || echo 90)
    for aa in 1 2; do
        "$render" "${view[@]}" --aa $aa -o whole.png 2>/dev/null || fail "$name aa $aa: whole run"
        want=$(periodIn whole.png)
        wantPixels=$(pixels "${view[@]}" --aa $aa)
        for rows in 1 7 30 $height 1000; do
            "$render" "${view[@]}" --aa $aa --band-rows $rows -o band.png 2>/dev/null ||
                fail "$name aa $aa: bands of $rows"
            got=$(periodIn band.png)
            [ -n "$want" ] && [ "$got" = "$want" ] || fail "$name aa $aa, bands of $rows: P=$got, whole frame P=$want"
            [ "$(pixels "${view[@]}" --aa $aa --band-rows $rows)" = "$wantPixels" ] ||
                fail "$name aa $aa, bands of $rows: pixels differ from the whole frame's"
        done
    done
    unset -n view
done

# A sequence: every frame with the period of the last frame alone.
"$render" "${m[@]}" --zoom 1e3 --frames 3 --zoom-to 2e4 --colouring cycle -o s_%02d.png 2>/dev/null || fail "sequence"
for k in 00 01 02; do viewOf "s_$k.png" "s_$k.view"; done
period() { sed 's/.*colourPeriod=//' "$1"; }
[ "$(period s_00.view)" = "$(period d.view)" ] && [ "$(period s_01.view)" = "$(period d.view)" ] &&
    [ "$(period s_02.view)" = "$(period d.view)" ] || fail "sequence periods: $(period s_00.view) $(period s_02.view) vs $(period d.view)"
cmp -s <("$render" --from-png s_02.png -o - 2>/dev/null) <("$render" --from-png d.png -o - 2>/dev/null) || fail "last frame"
"$render" "${m[@]}" --zoom 1e3 --frames 3 --zoom-to 2e4 --colouring cycle --band-rows 7 -o t_%02d.png 2>/dev/null ||
    fail "banded sequence"
[ "$(periodIn t_00.png)" = "$(period d.view)" ] || fail "banded sequence period: $(periodIn t_00.png)"

# A deep view: the deep engine colours by the same choice.
deep=(--mode mandelbrot --size 64x48 --zoom 1e13 --center -0.743643887037158704752191506114774,0.131825904205311970493132056385139 --max-iter 20000)
"$render" "${deep[@]}" --colouring cycle --colour-period 20 -o k.png 2>/dev/null || fail "deep run"
"$render" --from-png k.png -o l.png 2>/dev/null && cmp -s k.png l.png || fail "deep round trip"
[ "$(pixels "${deep[@]}" --colouring cycle --colour-period 20 --aa 2)" = \
  "$(pixels "${deep[@]}" --colouring cycle --colour-period 20 --aa 2 --band-rows 8)" ] || fail "deep bands"

# A seed view's text stays as it was: no colouring keys.
"$render" "${m[@]}" -o n.png --save-view n.view 2>/dev/null
grep -q colour n.view && fail "seed view grew keys: $(cat n.view)"

if [ $failures -eq 0 ]; then echo "colouring: all passed"; fi
exit $((failures > 0))
