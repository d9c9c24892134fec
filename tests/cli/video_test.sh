#!/usr/bin/env bash
# orbelin-render --video: sequences written as one video through ffmpeg, checked with ffprobe
# (frame count, size, rate, duration); the lossless kind decoded to PPM against the frames
# --frame-range renders one by one; a bad codec, a missing or failing ffmpeg, a stop: one line,
# exit code 2 (or the signal's death) and nothing left behind.
# Usage: video_test.sh RENDER            the cases
#        video_test.sh RENDER full-disk  a full disk (needs root for the mount; 77: skipped)
set -uo pipefail
render=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
part=${2:-cases}
tmp=$(mktemp -d)
cleanup() {
    umount "$tmp/mnt" 2>/dev/null
    rm -rf "$tmp"
}
trap cleanup EXIT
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
done_() {
    if [ "$failures" -ne 0 ]; then
        echo "$failures failure(s)"
        exit 1
    fi
    echo "video $part: all held"
    exit 0
}
# Nothing but what the case may leave: no temporary, no half video.
left_over() { find "$1" -mindepth 1 ! -name err.txt ! -name old.mkv ! -name filler ! -path '*/fake*'; }

# expect_refusal NAME MESSAGE COMMAND...: exit code 2, one line holding MESSAGE, nothing left.
expect_refusal() {
    local name=$1 message=$2
    shift 2
    rm -rf out && mkdir out
    "$@" 2>out/err.txt >/dev/null
    local code=$?
    [ "$code" = 2 ] || fail "$name: exited $code: $(cat out/err.txt)"
    [ "$(wc -l <out/err.txt)" = 1 ] || fail "$name: stderr was: $(cat out/err.txt)"
    grep -qF -- "$message" out/err.txt || fail "$name: no '$message' in: $(cat out/err.txt)"
    [ -z "$(left_over out)" ] || fail "$name: left $(left_over out)"
}

if [ "$part" = full-disk ]; then
    mkdir mnt
    if ! mount -t tmpfs -o size=64k tmpfs mnt 2>/dev/null; then
        echo "SKIP: cannot mount a tmpfs here"
        exit 77
    fi
    # Each codec on a disk too small for its video; an older video of another name stays whole.
    "$render" --size 16x16 --frames 2 --zoom-to 2 --video mnt/old.mkv 2>/dev/null || fail "small video onto the tmpfs"
    cp mnt/old.mkv old.copy
    for row in "v.mkv|--size 160x90 --frames 30" "v.mp4|--size 640x360 --frames 30" "v.webm|--size 640x360 --frames 30"; do
        IFS='|' read -r name args <<<"$row"
        head -c 40000 /dev/urandom >mnt/filler 2>/dev/null
        # shellcheck disable=SC2086
        "$render" --mode mandelbrot $args --zoom-to 40 --video "mnt/$name" 2>err.txt
        code=$?
        [ "$code" = 2 ] || fail "full disk, $name: exited $code: $(cat err.txt)"
        [ "$(wc -l <err.txt)" = 1 ] || fail "full disk, $name: stderr was: $(cat err.txt)"
        grep -q "^orbelin-render: cannot write mnt/$name: ffmpeg: .*No space left on device$" err.txt ||
            fail "full disk, $name said: $(cat err.txt)"
        [ -z "$(left_over mnt)" ] || fail "full disk, $name: left $(left_over mnt)"
        cmp -s mnt/old.mkv old.copy || fail "full disk, $name: the older video changed"
        rm -f mnt/filler
    done
    done_
fi

# probe FILE: codec, size, rate, frames read and duration, one key=value a line.
probe() {
    ffprobe -v error -count_frames -select_streams v:0 \
        -show_entries stream=codec_name,width,height,r_frame_rate,nb_read_frames:format=duration -of default=nw=1 "$1"
}

# name | options | file | codec | frames | width | height | rate
cases=(
    "mp4 by its ending|--size 64x36 --frames 12|v.mp4|h264|12|64|36|60"
    "webm at 24 fps and a quality|--size 64x36 --frames 10 --fps 24 --crf 40|v.webm|vp9|10|64|36|24"
    "ffv1 of an odd size at 30 fps|--size 63x35 --frames 15 --fps 30|v.mkv|ffv1|15|63|35|30"
    "vp9 of an odd size|--size 63x35 --frames 3|v.webm|vp9|3|63|35|60"
    "h264 in Matroska by --codec|--size 64x36 --frames 8 --codec h264|v.mkv|h264|8|64|36|60"
    "a frame range|--size 64x36 --frames 30 --frame-range 10:19 --fps 25|v.mp4|h264|10|64|36|25"
    "bands, samples and the cycling colours|--size 64x36 --frames 6 --band-rows 5 --aa 2 --colouring cycle|v.mkv|ffv1|6|64|36|60"
    "an unknown ending with --codec|--size 64x36 --frames 4 --codec vp9|v.video|vp9|4|64|36|60"
)
for row in "${cases[@]}"; do
    IFS='|' read -r name args file codec frames width height rate <<<"$row"
    rm -rf out && mkdir out
    # shellcheck disable=SC2086
    "$render" --mode mandelbrot $args --zoom-to 30 --video "out/$file" 2>out/err.txt
    code=$?
    [ "$code" = 0 ] || fail "$name: exited $code: $(cat out/err.txt)"
    [ "$(wc -l <out/err.txt)" = 1 ] || fail "$name: stderr was: $(cat out/err.txt)"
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

# The lossless video holds exactly the frames that --frame-range renders one by one.
# options | frames of the video | the range it writes
exact=(
    "--size 64x36 --frames 12|0|11"
    "--size 48x30 --frames 10 --frame-range 3:7 --band-rows 4 --aa 2 --colouring cycle|3|7"
    "--size 40x24 --frames 5 --hud --hud-time 0 --kernel plain|0|4"
)
for row in "${exact[@]}"; do
    IFS='|' read -r args first last <<<"$row"
    rm -rf out && mkdir -p out/decoded out/single
    # shellcheck disable=SC2086
    "$render" --mode mandelbrot --center -0.7436,0.1318 $args --zoom-to 300 --video out/v.mkv 2>/dev/null ||
        fail "exact '$args': the video"
    ffmpeg -v error -i out/v.mkv -start_number "$first" out/decoded/f_%03d.ppm || fail "exact '$args': decoding"
    frames=$(sed 's/.*--frames \([0-9]*\).*/\1/' <<<"$args")
    plain=$(sed 's/--frame-range [0-9:]*//' <<<"$args")
    [ "$(find out/decoded -name '*.ppm' | wc -l)" = $((last - first + 1)) ] || fail "exact '$args': $(ls out/decoded)"
    for k in $(seq "$first" "$last"); do
        name=$(printf 'f_%03d.ppm' "$k")
        # shellcheck disable=SC2086
        "$render" --mode mandelbrot --center -0.7436,0.1318 $plain --zoom-to 300 --frame-range "$k:$k" \
            -o out/single/f_%03d.ppm 2>/dev/null || fail "exact '$args': frame $k alone"
        cmp -s "out/decoded/$name" "out/single/$name" || fail "exact '$args': frame $k of the video differs"
    done
    [ "$frames" -gt 0 ] || fail "exact '$args': no frame count"
done

# --video-from: frames rendered as files (here in bands, with samples), joined into the very
# file that --video writes in one run, for each codec; two runs of --video make one file too.
rm -rf joined && mkdir joined
joined=(--mode mandelbrot --center -0.7436,0.1318 --size 64x36 --frames 9 --zoom-to 300 --aa 2 --colouring cycle)
"$render" "${joined[@]}" --band-rows 7 -o 'joined/f_%02d.png' 2>/dev/null || fail "video-from: the frames"
for name in v.mkv v.mp4 v.webm; do
    rm -rf out && mkdir out
    "$render" "${joined[@]}" --video "out/one-$name" 2>/dev/null || fail "video-from: one run of $name"
    "$render" "${joined[@]}" --video "out/two-$name" 2>/dev/null || fail "video-from: another run of $name"
    "$render" "${joined[@]}" --video-from 'joined/f_%02d.png' --video "out/$name" 2>out/err.txt ||
        fail "video-from $name: $(cat out/err.txt)"
    grep -q "^64x36 frames 0-8 of joined/f_%02d.png joined into out/$name: " out/err.txt ||
        fail "video-from $name: summary $(cat out/err.txt)"
    cmp -s "out/one-$name" "out/two-$name" || fail "video: two runs made two different $name files"
    cmp -s "out/one-$name" "out/$name" || fail "video-from: the joined $name differs from one run's"
done
"$render" "${joined[@]}" --frame-range 2:5 --video out/range.mkv 2>/dev/null &&
    "$render" "${joined[@]}" --frame-range 2:5 --video-from 'joined/f_%02d.png' --video out/range-joined.mkv 2>/dev/null &&
    cmp -s out/range.mkv out/range-joined.mkv || fail "video-from: a frame range"

# Stand-ins for ffmpeg: what a missing encoder, a failing one and a killed one look like.
mkdir fake-missing fake-fails fake-quiet fake-killed fake-trailer empty
printf '#!/bin/sh\necho "[libx264 @ 0x55d0c0] Unknown encoder '\''libx264'\''" >&2\nexit 1\n' >fake-missing/ffmpeg
printf '#!/bin/sh\ncat >/dev/null\necho "Conversion failed!" >&2\nexit 1\n' >fake-fails/ffmpeg
printf '#!/bin/sh\ncat >/dev/null\nexit 1\n' >fake-quiet/ffmpeg
printf '#!/bin/sh\nhead -c 1000 >/dev/null\nkill -9 $$\n' >fake-killed/ffmpeg
# ffmpeg 5 ends a failed write of the file's end with exit code 0: its word counts, not the code.
printf '#!/bin/sh\ncat >/dev/null\necho "Error writing trailer of x: Input/output error" >&2\nexit 0\n' >fake-trailer/ffmpeg
chmod +x fake-*/ffmpeg
seq=(--size 64x36 --frames 6 --zoom-to 4)
mkfifo fifo
mkdir dir.mkv
expect_refusal "bad codec" "invalid value for --codec: 'xvid' (expected h264, vp9 or ffv1)" \
    "$render" "${seq[@]}" --codec xvid --video out/v.mkv
expect_refusal "unknown ending" "--video 'out/v.avi': the name ends in neither .mp4, .webm nor .mkv" \
    "$render" "${seq[@]}" --video out/v.avi
expect_refusal "codec that the container does not hold" "--codec ffv1 cannot go in a .mp4 file" \
    "$render" "${seq[@]}" --codec ffv1 --video out/v.mp4
expect_refusal "odd size for H.264" "--codec h264 needs an even width and height, not 63x36" \
    "$render" --size 63x36 --frames 6 --zoom-to 4 --video out/v.mp4
expect_refusal "quality of a lossless codec" "--crf: ffv1 is lossless" "$render" "${seq[@]}" --crf 10 --video out/v.mkv
expect_refusal "quality past the codec's" "--crf 60: h264 takes 0 (best) to 51" "$render" "${seq[@]}" --crf 60 --video out/v.mp4
expect_refusal "a video of no sequence" "--video needs --frames and --zoom-to" "$render" --size 64x36 --video out/v.mp4
expect_refusal "video options without a video" "--codec, --fps and --crf go with --video" \
    "$render" --size 64x36 --fps 30 -o out/x.png
expect_refusal "video and numbered frames" "--video and -o cannot be combined" \
    "$render" "${seq[@]}" --video out/v.mp4 -o 'out/f_%02d.png'
expect_refusal "standard output" "--video cannot write to standard output" "$render" "${seq[@]}" --codec ffv1 --video -
expect_refusal "a FIFO" "cannot write fifo: not a regular file" "$render" "${seq[@]}" --video fifo --codec ffv1
expect_refusal "a folder" "cannot write dir.mkv: Is a directory" "$render" "${seq[@]}" --video dir.mkv
expect_refusal "missing ffmpeg" "cannot start ffmpeg: No such file or directory (--video needs ffmpeg on the PATH)" \
    env PATH="$tmp/empty" "$render" "${seq[@]}" --video out/v.mp4
expect_refusal "missing encoder" "cannot write out/v.mp4: ffmpeg: libx264: Unknown encoder 'libx264'" \
    env PATH="$tmp/fake-missing:$PATH" "$render" "${seq[@]}" --video out/v.mp4
expect_refusal "failing encoder" "cannot write out/v.mp4: ffmpeg: Conversion failed!" \
    env PATH="$tmp/fake-fails:$PATH" "$render" "${seq[@]}" --video out/v.mp4
expect_refusal "encoder failing silently" "cannot write out/v.mp4: ffmpeg: exit code 1" \
    env PATH="$tmp/fake-quiet:$PATH" "$render" "${seq[@]}" --video out/v.mp4
expect_refusal "encoder killed" "cannot write out/v.mp4: ffmpeg: ended by signal 9" \
    env PATH="$tmp/fake-killed:$PATH" "$render" "${seq[@]}" --video out/v.mp4
expect_refusal "encoder failing with exit code 0" "cannot write out/v.mp4: ffmpeg: Error writing trailer of x" \
    env PATH="$tmp/fake-trailer:$PATH" "$render" "${seq[@]}" --video out/v.mp4
cp joined/f_00.png joined/g_00.png && cp joined/f_01.png joined/g_01.png
printf 'no picture' >joined/h_00.png
"$render" --size 32x18 --frames 1 --zoom-to 1 -o 'joined/s_%02d.png' 2>/dev/null
expect_refusal "video-from, a missing frame" "--video-from: cannot read joined/g_02.png: No such file or directory" \
    "$render" "${joined[@]}" --video-from 'joined/g_%02d.png' --video out/v.mkv
expect_refusal "video-from, a frame of another size" "--video-from: joined/s_00.png is 32x18, not the sequence's 64x36" \
    "$render" "${joined[@]}" --frame-range 0:0 --video-from 'joined/s_%02d.png' --video out/v.mkv
expect_refusal "video-from, no PNG" "--video-from: joined/h_00.png: not a PNG picture" \
    "$render" "${joined[@]}" --frame-range 0:0 --video-from 'joined/h_%02d.png' --video out/v.mkv
expect_refusal "video-from without a video" "--video-from needs --video, the file it makes" \
    "$render" "${joined[@]}" --video-from 'joined/f_%02d.png' -o 'out/x_%02d.png'
expect_refusal "video-from without a sequence" "--video-from needs --frames, --zoom-to and --video" \
    "$render" --video-from 'joined/f_%02d.png' --video out/v.mkv
expect_refusal "video-from, no number in the pattern" "--video-from 'joined/f.png' must hold exactly one %0Nd" \
    "$render" "${joined[@]}" --video-from joined/f.png --video out/v.mkv
expect_refusal "video-from, too few digits" "--video-from 'joined/f_%01d.png': frame numbers up to 11 need more than 1 digits" \
    "$render" --size 64x36 --frames 12 --zoom-to 4 --video-from 'joined/f_%01d.png' --video out/v.mkv
expect_refusal "video-from and a reference" "--video-from renders no frame: not with --save-reference" \
    "$render" "${joined[@]}" --video-from 'joined/f_%02d.png' --save-reference out/r.orb --video out/v.mkv
expect_refusal "file size limit" "cannot write out/v.mkv: ffmpeg: " \
    bash -c 'ulimit -f 8 && exec "$@"' - "$render" --size 160x90 --frames 30 --zoom-to 4 --video out/v.mkv
grep -q "File too large" out/err.txt || fail "file size limit said: $(cat out/err.txt)"

# Stopped: Ctrl-C reaches the renderer and ffmpeg together (job control on, so the job's SIGINT
# is not ignored and it has a process group of its own); a job runner's SIGTERM the renderer
# alone. Either way ffmpeg ends too and neither the temporary nor a video is left.
set -m
for sig in INT TERM; do
    rm -rf out && mkdir out
    "$render" --mode mandelbrot --size 320x180 --max-iter 5000 --kernel plain --threads 2 --frames 200 --zoom-to 100 \
        --video out/v.mp4 2>out/err.txt &
    pid=$!
    child=
    for _ in $(seq 200); do
        child=$(ps -o pid= --ppid "$pid" | tr -d ' ')
        [ -n "$child" ] && [ -n "$(find out -name '.orbelin-*.tmp')" ] && break
        sleep 0.05
    done
    [ -n "$child" ] || fail "SIG$sig: no ffmpeg started"
    sleep 0.3
    if [ "$sig" = INT ]; then kill -INT -- "-$pid"; else kill -TERM "$pid"; fi
    wait "$pid"
    code=$?
    want=$((128 + $(kill -l "$sig")))
    [ "$code" = "$want" ] || fail "SIG$sig: exited $code: $(cat out/err.txt)"
    [ -z "$(left_over out)" ] || fail "SIG$sig: left $(left_over out)"
    state=$(ps -o stat= -p "$child" 2>/dev/null)
    [ -z "$state" ] || [[ $state == Z* ]] || fail "SIG$sig: ffmpeg $child still runs ($state)"
done
set +m

# A terminal: the bar counts frames, with the time left.
script -qec "'$render' --size 64x36 --frames 20 --zoom-to 4 --video tty.mp4" /dev/null >tty.txt 2>&1 </dev/null
grep -Eq '20/20 frames, [0-9.]+ frames/s, .* left' tty.txt || fail "no frame progress on a terminal: $(head -c 300 tty.txt)"
[ -s tty.mp4 ] || fail "the video watched on a terminal was not written"

done_
