#!/usr/bin/env bash
# orbelin-render --keyframes: videos made from keyframes, checked with ffprobe (frame count,
# size, rate, duration); frames at the keyframes' own zooms equal to the exact ones; keyframes
# rendered in ranges and assembled later byte for byte the one-run video; bad, missing and
# incomplete keyframe folders one line and exit code 2; the frames' PSNR against exact frames.
# Usage: keyframes_test.sh RENDER PALETTES
set -uo pipefail
render=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
palettes=$(cd "$2" && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cd "$tmp" || exit 1
failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}
for tool in ffmpeg ffprobe python3; do
    command -v "$tool" >/dev/null || {
        echo "FAIL: $tool is not installed (bash scripts/deps.sh test)"
        exit 1
    }
done

probe() {
    ffprobe -v error -count_frames -select_streams v:0 \
        -show_entries stream=codec_name,width,height,r_frame_rate,nb_read_frames:format=duration -of default=nw=1 "$1"
}

# name | options | file | codec | frames | width | height | rate
cases=(
    "ffv1, keyframes x2|--size 160x90 --frames 30 --zoom-to 1e3|v.mkv|ffv1|30|160|90|60"
    "vp9 of an odd size, step 1.5|--size 63x35 --frames 12 --zoom-to 50 --keyframe-step 1.5|v.webm|vp9|12|63|35|60"
    "h264 at 24 fps, cycling colours|--size 64x36 --frames 20 --zoom-to 1e4 --fps 24 --colouring cycle|v.mp4|h264|20|64|36|24"
    "two frames, a keyframe step past the end|--size 48x30 --frames 2 --zoom-to 3 --keyframe-step 8|v.mkv|ffv1|2|48|30|60"
    "deep, to 1e30|--size 64x36 --frames 10 --center 0,1 --zoom-to 1e30 --max-iter 500|v.mkv|ffv1|10|64|36|60"
)
for row in "${cases[@]}"; do
    IFS='|' read -r name args file codec frames width height rate <<<"$row"
    rm -rf out && mkdir out
    # shellcheck disable=SC2086
    "$render" --mode mandelbrot $args --keyframes --video "out/$file" 2>out/err.txt
    code=$?
    [ "$code" = 0 ] || fail "$name: exited $code: $(cat out/err.txt)"
    [ "$(find out -mindepth 1 ! -name err.txt)" = "out/$file" ] || fail "$name: files $(find out -mindepth 1)"
    probe "out/$file" >probe.txt 2>&1
    want="codec_name=$codec
width=$width
height=$height
r_frame_rate=$rate/1
nb_read_frames=$frames"
    [ "$(grep -v '^duration=' probe.txt)" = "$want" ] || fail "$name: ffprobe says $(tr '\n' ' ' <probe.txt)"
    duration=$(sed -n 's/^duration=//p' probe.txt)
    awk -v d="$duration" -v n="$frames" -v r="$rate" 'BEGIN { e = d - n / r; exit !(e < 0.01 && e > -0.01) }' ||
        fail "$name: lasts $duration s, not $frames/$rate"
done

# Zoom x1024 in 11 frames: every frame at a keyframe's zoom, so each is the exact frame.
view="--mode mandelbrot --size 160x90 --center -0.743643887037151,0.131825904205330 --zoom 1 --zoom-to 1024 --frames 11"
rm -rf out && mkdir out
# shellcheck disable=SC2086
"$render" $view --keyframes --video out/k.mkv 2>/dev/null || fail "on the keyframes: the keyframe video"
# shellcheck disable=SC2086
"$render" $view --video out/e.mkv 2>/dev/null || fail "on the keyframes: the exact video"
ffmpeg -v error -i out/k.mkv -f rawvideo -pix_fmt bgr24 out/k.raw && ffmpeg -v error -i out/e.mkv -f rawvideo -pix_fmt bgr24 out/e.raw ||
    fail "on the keyframes: decoding"
cmp -s out/k.raw out/e.raw || fail "on the keyframes: the frames at the keyframes' zooms differ from the exact ones"
# The same in cycling colours on a loaded palette, which the frames take as the exact ones do.
palette="--colouring cycle --colour-period 13 --palette $palettes/dusk.txt"
# shellcheck disable=SC2086
"$render" $view $palette --keyframes --video out/kp.mkv 2>/dev/null || fail "on the keyframes, a palette: the keyframe video"
# shellcheck disable=SC2086
"$render" $view $palette --video out/ep.mkv 2>/dev/null || fail "on the keyframes, a palette: the exact video"
ffmpeg -v error -i out/kp.mkv -f rawvideo -pix_fmt bgr24 out/kp.raw && ffmpeg -v error -i out/ep.mkv -f rawvideo -pix_fmt bgr24 out/ep.raw ||
    fail "on the keyframes, a palette: decoding"
cmp -s out/kp.raw out/ep.raw || fail "on the keyframes, a palette: the frames differ from the exact ones"
cmp -s out/kp.raw out/k.raw && fail "on the keyframes, a palette: the palette made no difference"

# Keyframes in two ranges (two machines), assembled once: the very video of one run, which also
# wrote its keyframes; and the same files again.
seq="--mode mandelbrot --size 96x54 --center -0.1011,0.9563 --zoom 1 --zoom-to 1e5 --frames 40 --colouring cycle"
rm -rf out && mkdir -p out/one out/split
# shellcheck disable=SC2086
"$render" $seq --keyframes --keyframes-dir out/one --video out/one.mkv 2>/dev/null || fail "split: the one run"
last=$(($(find out/one -name 'keyframe_*.exr' | wc -l) - 1))
[ "$last" = 17 ] || fail "split: the one run wrote keyframes 0 to $last, not 0 to 17"
# shellcheck disable=SC2086
"$render" $seq --keyframes --keyframes-dir out/split --keyframe-range 0:6 2>/dev/null || fail "split: keyframes 0-6"
# shellcheck disable=SC2086
"$render" $seq --keyframes --keyframes-dir out/split --keyframe-range 7:$last 2>/dev/null || fail "split: keyframes 7-$last"
for f in out/one/*.exr; do cmp -s "$f" "out/split/$(basename "$f")" || fail "split: $(basename "$f") differs"; done
# shellcheck disable=SC2086
"$render" $seq --keyframes --keyframes-dir out/split --assemble --video out/split.mkv 2>/dev/null || fail "split: assembly"
cmp -s out/one.mkv out/split.mkv || fail "split: the assembled video differs from the one run's"
# Assembled again in other colours: no render needed.
# shellcheck disable=SC2086
"$render" $seq --keyframes --keyframes-dir out/split --assemble --colour-period 7 --hue 90 --video out/recoloured.mkv \
    2>/dev/null || fail "split: assembly in other colours"
cmp -s out/one.mkv out/recoloured.mkv && fail "split: other colours gave the same video"

# A deep sequence spread the same way, the hosts sharing one reference orbit.
deep="--mode mandelbrot --size 64x36 --center 0,1 --zoom 1.5 --zoom-to 1e30 --frames 20 --max-iter 500"
mkdir -p out/deep
# shellcheck disable=SC2086
"$render" $deep --keyframes --video out/deep-one.mkv 2>/dev/null || fail "deep split: the one run"
# shellcheck disable=SC2086
"$render" $deep --keyframes --keyframes-dir out/deep --keyframe-range 0:49 --save-reference out/deep.ref 2>/dev/null ||
    fail "deep split: keyframes 0-49"
# shellcheck disable=SC2086
"$render" $deep --keyframes --keyframes-dir out/deep --keyframe-range 50:100 --reference out/deep.ref 2>/dev/null ||
    fail "deep split: keyframes 50-100 on the saved reference"
# shellcheck disable=SC2086
"$render" $deep --keyframes --keyframes-dir out/deep --assemble --video out/deep-split.mkv 2>/dev/null || fail "deep split: assembly"
cmp -s out/deep-one.mkv out/deep-split.mkv || fail "deep split: the assembled video differs from the one run's"

# expect_refusal NAME MESSAGE COMMAND...: exit code 2, one line holding MESSAGE, no video left.
expect_refusal() {
    local name=$1 message=$2
    shift 2
    "$@" 2>err.txt >/dev/null
    local code=$?
    [ "$code" = 2 ] || fail "$name: exited $code: $(cat err.txt)"
    [ "$(wc -l <err.txt)" = 1 ] || fail "$name: stderr was: $(cat err.txt)"
    grep -qF -- "$message" err.txt || fail "$name: no '$message' in: $(cat err.txt)"
    [ ! -e out/bad.mkv ] || fail "$name: left out/bad.mkv"
    ls -a out | grep -q '^\.orbelin' && fail "$name: left a temporary: $(ls -a out)"
}
mkdir -p out/gap out/damaged out/other out/wrong-index
cp out/split/*.exr out/gap/ && rm out/gap/keyframe_00009.exr
cp out/split/*.exr out/damaged/ && head -c 300 out/split/keyframe_00004.exr >out/damaged/keyframe_00004.exr
cp out/split/*.exr out/other/
# shellcheck disable=SC2086
"$render" ${seq/1e5/1e6} --keyframes --keyframes-dir out/other --keyframe-range 3:3 2>/dev/null || fail "other: render"
cp out/split/*.exr out/wrong-index/ && cp out/split/keyframe_00002.exr out/wrong-index/keyframe_00005.exr
printf 'x' >out/a-file
# shellcheck disable=SC2086
{
    expect_refusal "no folder" "is not a folder" "$render" $seq --keyframes --keyframes-dir out/none --assemble --video out/bad.mkv
    expect_refusal "a file for a folder" "is not a folder" "$render" $seq --keyframes --keyframes-dir out/a-file --keyframe-range 0:1
    expect_refusal "an empty folder" "keyframe_00000.exr is missing" "$render" $seq --keyframes --keyframes-dir out/gap/.. --assemble --video out/bad.mkv
    expect_refusal "a gap" "keyframe_00009.exr is missing" "$render" $seq --keyframes --keyframes-dir out/gap --assemble --video out/bad.mkv
    expect_refusal "a damaged keyframe" "keyframe_00004.exr: not a readable OpenEXR keyframe" "$render" $seq --keyframes --keyframes-dir out/damaged --assemble --video out/bad.mkv
    expect_refusal "another sequence's keyframe" "keyframe_00003.exr: made for another sequence" "$render" $seq --keyframes --keyframes-dir out/other --assemble --video out/bad.mkv
    expect_refusal "a keyframe under another's name" "keyframe_00005.exr: holds keyframe 2, not 5" "$render" $seq --keyframes --keyframes-dir out/wrong-index --assemble --video out/bad.mkv
    expect_refusal "a range past the end" "goes past the last keyframe, 17" "$render" $seq --keyframes --keyframes-dir out/split --keyframe-range 10:18
    expect_refusal "no video" "or --video" "$render" $seq --keyframes
    expect_refusal "a range and a video" "--keyframe-range renders keyframes only" "$render" $seq --keyframes --keyframes-dir out/split --keyframe-range 0:1 --video out/bad.mkv
    expect_refusal "a range without a folder" "--keyframe-range needs --keyframes-dir" "$render" $seq --keyframes --keyframe-range 0:1
    expect_refusal "assembly without a folder" "--assemble needs --keyframes-dir" "$render" $seq --keyframes --assemble --video out/bad.mkv
    expect_refusal "a step of 1" "expected a number above 1" "$render" $seq --keyframes --keyframe-step 1 --video out/bad.mkv
    expect_refusal "keyframe options alone" "go with --keyframes" "$render" $seq --keyframe-step 3 --video out/bad.mkv
    expect_refusal "Newton" "Newton views have no escape counts" "$render" --mode newton --frames 4 --zoom-to 9 --keyframes --video out/bad.mkv
    expect_refusal "distance" "not with --colouring distance or --slopes" "$render" $seq --colouring distance --keyframes --video out/bad.mkv
    expect_refusal "slopes" "not with --colouring distance or --slopes" "$render" $seq --slopes 1 --keyframes --video out/bad.mkv
    expect_refusal "samples" "cannot be combined with --aa" "$render" $seq --aa 2 --keyframes --video out/bad.mkv
    expect_refusal "a zoom out" "deeper than the starting zoom" "$render" ${seq/--zoom-to 1e5/--zoom-to 0.5} --keyframes --video out/bad.mkv
    expect_refusal "a frame range" "--keyframe-range instead of --frame-range" "$render" $seq --frame-range 2:5 --keyframes --video out/bad.mkv
    expect_refusal "a reference saved where none is deep" "--save-reference: no frame of this render is deep" "$render" $seq --keyframes --keyframes-dir out/split --keyframe-range 0:0 --save-reference out/bad.orb
}

# PSNR against the exact frames over the whole small sequence (its formula in the README).
psnr_view="--mode mandelbrot --size 160x90 --center -0.1011,0.9563 --zoom 1 --zoom-to 1e6 --frames 60 --max-iter 2000"
rm -rf out && mkdir out
# shellcheck disable=SC2086
"$render" $psnr_view --keyframes --video out/k.mkv 2>/dev/null || fail "psnr: keyframe video"
# shellcheck disable=SC2086
"$render" $psnr_view --video out/e.mkv 2>/dev/null || fail "psnr: exact video"
ffmpeg -v error -i out/k.mkv out/k_%03d.ppm && ffmpeg -v error -i out/e.mkv out/e_%03d.ppm || fail "psnr: decoding"
python3 - out <<'PY' || fail "psnr: below 32 dB"
import glob, math, os, sys
d = sys.argv[1]
se = n = 0
for k in sorted(glob.glob(os.path.join(d, "k_*.ppm"))):
    a = open(k, "rb").read()
    b = open(k.replace("/k_", "/e_"), "rb").read()
    assert len(a) == len(b) and a[:15] == b[:15]
    header = len(a) - 160 * 90 * 3
    se += sum((x - y) * (x - y) for x, y in zip(a[header:], b[header:]))
    n += len(a) - header
psnr = 10 * math.log10(255 * 255 / (se / n)) if se else float("inf")
print("keyframes against exact frames: PSNR %.2f dB over %d frames" % (psnr, n // (160 * 90 * 3)))
sys.exit(0 if psnr >= 32 else 1)
PY

if [ "$failures" -ne 0 ]; then
    echo "$failures failure(s)"
    exit 1
fi
echo "keyframes: all held"
