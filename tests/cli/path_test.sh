#!/usr/bin/env bash
# orbelin-render --path: a video through three waypoints (the last a deep view), checked with
# ffprobe (frames, size, rate), its first and last frames byte for byte the single renders of
# the first and last views (FFV1 decoded to PPM); bad path files one line, exit code 2, no video.
# Usage: path_test.sh RENDER
set -uo pipefail
render=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cd "$tmp" || exit 1
failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}
for tool in ffmpeg ffprobe; do
    command -v "$tool" >/dev/null || {
        echo "FAIL: $tool is not installed (bash scripts/deps.sh test)"
        exit 1
    }
done

# Three views as --save-view writes them: the whole set, a seahorse valley view, a deep one
# at 1e40 beside the one of docs/deep-1e1000.view (its centre has more digits than a double holds).
view() { # FILE OPTIONS...
    local file=$1
    shift
    "$render" --mode mandelbrot --size 64x36 --colouring cycle "$@" --save-view "$file" -o view.png 2>/dev/null ||
        fail "the view $file"
}
view v1.txt --center -0.5,0 --zoom 0.3 --colour-period 20
view v2.txt --center -0.7436438870371587,0.1318259042053 --zoom 1e5 --max-iter 2000 --colour-period 40
view v3.txt --center -0.10109636384562216102578544573862256546380544282625,0.95628651080914150077109605772997743580983333651052917 --zoom 1e40 --max-iter 3000 --colour-period 30
grep -q 'precision=' v3.txt || fail "the third view has no deep part"
cat v1.txt v2.txt >path.txt
printf '\n' >>path.txt  # a blank line is no view
cat v3.txt >>path.txt

"$render" --path path.txt --frames 40 --fps 30 --video zoom.mkv 2>err.txt || fail "the path video: $(cat err.txt)"
got=$(ffprobe -v error -count_frames -select_streams v:0 \
    -show_entries stream=codec_name,width,height,r_frame_rate,nb_read_frames -of default=nw=1 zoom.mkv)
want="codec_name=ffv1
width=64
height=36
r_frame_rate=30/1
nb_read_frames=40"
[ "$got" = "$want" ] || fail "the path video: ffprobe says $got"
mkdir frames
ffmpeg -v error -i zoom.mkv -start_number 0 frames/f_%02d.ppm || fail "decoding the path video"
"$render" --from-view path.txt:1 -o first.ppm 2>/dev/null || fail "the first view alone"
"$render" --from-view path.txt:3 -o last.ppm 2>/dev/null || fail "the last view alone"
cmp -s frames/f_00.ppm first.ppm || fail "the first frame is not the first view's render"
cmp -s frames/f_39.ppm last.ppm || fail "the last frame is not the last view's render"
# The frames between are views of their own: no two neighbours alike (a still would be a stuck path).
for k in $(seq 0 38); do
    a=$(printf 'frames/f_%02d.ppm' "$k") b=$(printf 'frames/f_%02d.ppm' $((k + 1)))
    cmp -s "$a" "$b" && fail "frames $k and $((k + 1)) are the same"
done
compgen -G '.orbelin*' >/dev/null && fail "the path video left a temporary: $(ls -a)"

# Bad path files: one line, exit code 2, no video, no folder of frames left.
"$render" --mode julia --size 64x36 --save-view julia.txt -o view.png 2>/dev/null || fail "the Julia view"
: >empty.txt
printf 'not a view\n' >garbage.txt
cat v1.txt julia.txt >modes.txt
{ cat v1.txt && echo "mode=mandelbrot zoom=1" && cat v2.txt; } >broken.txt
# name | file | message
cases=(
    "a missing file|missing.txt|cannot read missing.txt"
    "an empty file|empty.txt|no view 1"
    "a line that is not a view|garbage.txt|garbage.txt:1: not a view"
    "a bad line amid views|broken.txt|broken.txt:2: not a view"
    "waypoints of different modes|modes.txt|view 2 is of another fractal than view 1"
    "one waypoint|v1.txt|a path needs two views or more"
)
for row in "${cases[@]}"; do
    IFS='|' read -r name file message <<<"$row"
    "$render" --path "$file" --frames 10 --video bad.mkv 2>err.txt >/dev/null
    code=$?
    [ "$code" = 2 ] || fail "$name: exited $code: $(cat err.txt)"
    [ "$(wc -l <err.txt)" = 1 ] || fail "$name: stderr was: $(cat err.txt)"
    grep -qF -- "$message" err.txt || fail "$name: no '$message' in: $(cat err.txt)"
    [ ! -e bad.mkv ] || fail "$name: left bad.mkv"
    compgen -G '.orbelin*' >/dev/null && fail "$name: left a temporary: $(ls -a)"
done

if [ "$failures" -ne 0 ]; then
    echo "$failures failure(s)"
    exit 1
fi
echo "path: all held"
