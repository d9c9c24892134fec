#!/usr/bin/env bash
# Loaded palettes through orbelin-render: the shipped ones load, a PNG and a view file hold the
# ring and render the same pixels again without the file (double and deep path, seed and cycling),
# and a bad palette file gets one line and exit 2 with nothing written.
set -uo pipefail
render=$1
palettes=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cd "$tmp"
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
pixels() { "$render" "$@" -o - 2>/dev/null | md5sum; }

m=(--mode mandelbrot --size 96x64 --zoom 2e4 --center -0.743643887037151,0.131825904205330 --max-iter 2000)
deep=(--mode mandelbrot --size 96x64 --zoom 1e20 --max-iter 3000
      --center -0.743643887037158704752191506114774,0.131825904205311970493132056385139)
builtin=$(pixels "${m[@]}")
# Copies, so that a palette can be taken away here.
mkdir shipped && cp "$palettes"/*.map "$palettes"/*.txt shipped/ && rm shipped/LICENSE.txt
[ "$(ls shipped | wc -l)" -eq 3 ] || fail "three palettes are shipped: $(ls shipped)"
for p in shipped/*; do
    name=$(basename "$p")
    for view in m deep; do
        declare -n args=$view
        for colouring in seed cycle; do
            "$render" "${args[@]}" --colouring $colouring --palette "$p" -o a.png --save-view a.view 2>/dev/null ||
                fail "$name $view $colouring: run"
            grep -q ' palette=[0-9a-f,]*$' a.view || fail "$name $view: view file: $(cut -c1-200 a.view)"
            # Without the file: the PNG and the view file give the same pixels.
            mv "$p" "$p.away"
            "$render" --from-png a.png -o b.png 2>/dev/null && cmp -s a.png b.png || fail "$name $view $colouring: --from-png"
            [ "$(pixels --from-view a.view)" = "$(pixels --from-png a.png)" ] || fail "$name $view $colouring: --from-view"
            mv "$p.away" "$p"
        done
    done
    [ "$(pixels "${m[@]}" --palette "$p" --kernel plain)" = "$(pixels "${m[@]}" --palette "$p")" ] ||
        fail "$name: plain and fast differ"
    [ "$(pixels "${m[@]}" --palette "$p")" != "$builtin" ] || fail "$name: the palette changed nothing"
done
# builtin over a picture that holds a palette: the seed picture of the view, and its text as before.
"$render" "${m[@]}" --palette shipped/glacier.txt -o g.png 2>/dev/null
[ "$(pixels --from-png g.png --palette builtin)" = "$builtin" ] || fail "--palette builtin over a PNG"
"$render" "${m[@]}" --save-view s.view -o s.png 2>/dev/null
grep -q palette s.view && fail "a seed view's text names a palette: $(cat s.view)"

# Bad palette files: one line, exit 2, no picture.
printf '' >empty.txt
printf '#ff0000\nnot a colour\n' >word.txt
for i in $(seq 100000); do echo "1 2 3"; done >long.map
head -c 600 /dev/urandom | tr -d '\n' >binary.bin
printf '\x89PNG\r\n\x1a\n\0\0\0\rIHDR' >png.map
mkdir dir.map
for bad in missing.txt empty.txt word.txt long.map binary.bin png.map dir.map; do
    "$render" "${m[@]}" --palette "$bad" -o out.png 2>err.txt
    code=$?
    [ $code -eq 2 ] || fail "$bad: exit $code"
    [ "$(wc -l <err.txt)" -eq 1 ] || fail "$bad: not one line: $(cat err.txt)"
    grep -q -- "--palette: .*$bad" err.txt || fail "$bad: $(cat err.txt)"
    [ -e out.png ] && fail "$bad: a picture was written" && rm -f out.png
done
grep -q "line 2 is not a colour" <("$render" "${m[@]}" --palette word.txt -o out.png 2>&1) || fail "word.txt: which line"

[ $failures -eq 0 ] && echo "palette tests passed"
exit $((failures > 0))
