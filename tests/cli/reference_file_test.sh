#!/usr/bin/env bash
# --save-reference and --reference: a deep sequence spread over hosts that load one saved
# reference orbit gives the very frames of one run that builds it; a reference that does not fit
# the view, or is no reference, is refused with one line and exit code 2, and nothing is written.
# Usage: reference_file_test.sh RENDER DEEP_VIEW
set -uo pipefail
render=$1
view=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cd "$tmp" || exit 1
failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

# name | the sequence's options (every deep frame; the cycling colours keep them apart)
sequences=(
    "mandelbrot at 1e1000|--from-view $view --size 64x36 --colouring cycle --frames 4 --zoom-to 1e1002"
    "a recorded precision above the depth|--from-view $view --size 32x18 --colouring cycle --frames 4 --zoom-to 1e1001"
    "julia, deep by --deep on|--mode julia --deep on --size 64x36 --zoom 1e3 --center 0.3,0.4 --colouring cycle --frames 4 --zoom-to 1e6"
    "a centre of more bits than the depth needs|--mode mandelbrot --size 64x36 --center -1.7433419053321,0.0000907687489 --colouring cycle --frames 4 --zoom 1e20 --zoom-to 1e30"
)
for row in "${sequences[@]}"; do
    IFS='|' read -r name args <<<"$row"
    rm -rf whole hosts && mkdir whole hosts
    # shellcheck disable=SC2086
    "$render" $args --save-reference whole/r.orb -o 'whole/f_%02d.ppm' 2>err.txt || fail "$name: saving: $(cat err.txt)"
    # The hosts: one of them keeps the reference while rendering its part, the others load it.
    # shellcheck disable=SC2086
    "$render" $args --frame-range 0:0 --save-reference hosts/r.orb -o 'hosts/f_%02d.ppm' 2>err.txt ||
        fail "$name: the first host: $(cat err.txt)"
    cmp -s whole/r.orb hosts/r.orb || fail "$name: a part of the sequence saved another reference"
    for range in 1:2 3:3; do
        # shellcheck disable=SC2086
        "$render" $args --frame-range "$range" --reference hosts/r.orb -o 'hosts/f_%02d.ppm' 2>err.txt ||
            fail "$name: the host of $range: $(cat err.txt)"
    done
    for k in 00 01 02 03; do
        cmp -s "whole/f_$k.ppm" "hosts/f_$k.ppm" || fail "$name: frame $k differs with the loaded reference"
    done
    # A loaded reference saved again is the same file.
    # shellcheck disable=SC2086
    "$render" $args --frame-range 0:0 --reference whole/r.orb --save-reference hosts/again.orb -o 'hosts/g_%02d.ppm' \
        2>/dev/null || fail "$name: loading and saving"
    cmp -s whole/r.orb hosts/again.orb || fail "$name: the reference saved again differs"
    [ "$(head -n 1 whole/r.orb)" = "orbelin-reference 1" ] || fail "$name: the file's first line: $(head -n 1 whole/r.orb)"
done

# The Mandelbrot reference of the first sequence, and files that are not one.
mandel=(--from-view "$view" --size 64x36 --colouring cycle --frames 4)
julia=(--mode julia --deep on --size 64x36 --zoom 1e3 --center 0.3,0.4 --colouring cycle --frames 4 --zoom-to 1e6)
"$render" "${mandel[@]}" --zoom-to 1e1002 --frame-range 0:0 --save-reference m.orb -o 'm_%02d.ppm' 2>/dev/null
"$render" "${julia[@]}" --frame-range 0:0 --save-reference j.orb -o 'j_%02d.ppm' 2>/dev/null
size=$(stat -c %s m.orb)
head -c $((size / 2)) m.orb >cut.orb
cp m.orb flipped.orb
printf 'x' | dd of=flipped.orb bs=1 seek=$((size - 100)) conv=notrunc status=none
"$render" --size 8x8 -o picture.png 2>/dev/null
mkdir folder.orb
centre=$(sed -n 's/.*centerX=\([^ ]*\).*/\1/p' "$view")
# name | options | the line's end
refusals=(
    "deeper sequence|${mandel[*]} --zoom-to 1e1010 --reference m.orb|--reference m.orb: built at 3399 bits of precision, this view needs 3426"
    "other limit|${mandel[*]} --zoom-to 1e1002 --max-iter 8000 --reference m.orb|--reference m.orb: built for an iteration limit of 8128, this view's is 8000"
    "other centre|${mandel[*]} --zoom-to 1e1002 --center ${centre}1,0.9562865 --reference m.orb|--reference m.orb: built at another centre than this view's"
    "other fractal|${julia[*]} --reference m.orb|--reference m.orb: built for the mandelbrot set, this view is of the julia set"
    "other Julia constant|${julia[*]} --c -0.8,0.156 --reference j.orb|--reference j.orb: built for another Julia constant than this view's"
    "a single frame of the sequence|--from-view $view --size 64x36 --colouring cycle --reference m.orb|--reference m.orb: built at 3399 bits of precision, this view needs 3396"
    "not a reference|${mandel[*]} --zoom-to 1e1002 --reference picture.png|--reference picture.png: not a reference orbit of this program, or damaged (no reference header)"
    "cut short|${mandel[*]} --zoom-to 1e1002 --reference cut.orb|--reference cut.orb: not a reference orbit of this program, or damaged (orbits)"
    "a changed byte|${mandel[*]} --zoom-to 1e1002 --reference flipped.orb|--reference flipped.orb: not a reference orbit of this program, or damaged (checksum)"
    "missing|${mandel[*]} --zoom-to 1e1002 --reference none.orb|cannot read none.orb: No such file or directory"
    "a folder|${mandel[*]} --zoom-to 1e1002 --reference folder.orb|cannot read folder.orb: not a regular file"
    "no deep frame to load for|--size 64x36 --reference m.orb|--reference: no frame of this render is deep, so it has no reference orbit"
    "no deep frame to save|--size 64x36 --save-reference s.orb|--save-reference: no frame of this render is deep, so it has no reference orbit"
    "saving into no folder|${mandel[*]} --zoom-to 1e1002 --save-reference nowhere/s.orb|cannot write nowhere/s.orb: No such file or directory"
)
for row in "${refusals[@]}"; do
    IFS='|' read -r name args message <<<"$row"
    rm -rf out && mkdir out
    # shellcheck disable=SC2086
    "$render" $args -o 'out/f_%02d.ppm' 2>err.txt >/dev/null
    code=$?
    [ "$code" = 2 ] || fail "$name: exited $code: $(cat err.txt)"
    [ "$(wc -l <err.txt)" = 1 ] || fail "$name: stderr was: $(cat err.txt)"
    grep -qF -- "$message" err.txt || fail "$name: no '$message' in: $(cat err.txt)"
    [ -z "$(ls -A out)" ] || fail "$name: wrote $(ls -A out)"
    [ ! -e s.orb ] || fail "$name: wrote s.orb"
done

# A reference saved while a video is made, then a stop during the frames: the reference stands,
# and the video's temporary goes like any other.
if command -v ffmpeg >/dev/null; then
    rm -rf out && mkdir out
    "$render" --from-view "$view" --size 160x90 --frames 50 --zoom-to 1e1002 --kernel plain --threads 2 \
        --save-reference out/r.orb --video out/v.mkv 2>err.txt &
    pid=$!
    for _ in $(seq 200); do
        [ -s out/r.orb ] && [ -n "$(find out -name '.orbelin-*.tmp')" ] && break
        sleep 0.05
    done
    [ -s out/r.orb ] || fail "video and reference: no reference saved: $(cat err.txt)"
    kill -TERM "$pid"
    wait "$pid"
    code=$?
    [ "$code" = 143 ] || fail "video and reference: exited $code: $(cat err.txt)"
    [ "$(ls -A out)" = r.orb ] || fail "video and reference: left $(ls -A out)"
fi

if [ "$failures" -ne 0 ]; then
    echo "$failures failure(s)"
    exit 1
fi
echo "reference files: all held"
