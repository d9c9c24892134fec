#!/usr/bin/env bash
# orbelin-render's batch options through the real program: every bad value gets its message,
# exit code 2 and no file; sequences split over processes; the progress bar only on a terminal.
# Usage: batch_test.sh RENDER [sanitized]  (address-space limits are skipped under sanitizers)
set -uo pipefail
render=$1
sanitized=${2:-0}
tmp=$(mktemp -d)
trap 'umount "$tmp/tiny" 2>/dev/null; rm -rf "$tmp"' EXIT
cd "$tmp"
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

mkdir fixtures
printf '2025-03-03 14:05:09 0.220000 0.000000 0.000000 -0.800000 0.159120 310 512 0 \r\n' >fixtures/saved.txt
printf '2025-03-03 14:05:10 0.000000 0.000000 0.000000 0.000000 0.000000 246 54 2 \r\n' >>fixtures/saved.txt
printf '2025-03-03 14:05:11 0.220000 0.000000 garbage\r\n' >>fixtures/saved.txt
printf ' \r\n\r\n' >fixtures/empty.txt
cp fixtures/saved.txt 'fixtures/with:colon.txt'

# args (split on spaces) | what the message must contain
cases=(
    "--aa 0|invalid value for --aa: '0' (expected a whole number from 1 to 8)"
    "--aa 9|from 1 to 8"
    "--aa 2.5|from 1 to 8"
    "--frames 0 --zoom-to 2 -o f_%03d.png|invalid value for --frames: '0'"
    "--frames 3|--frames and --zoom-to go together"
    "--zoom-to 5|--frames and --zoom-to go together"
    "--frames 3 --zoom-to 0 -o f_%03d.png|zoom must be positive"
    "--frames 3 --zoom-to nan -o f_%03d.png|expected a finite number"
    "--frames 3 --zoom-to 2|--frames needs -o with a name pattern"
    "--frames 3 --zoom-to 2 -o f.png|must hold exactly one %0Nd"
    "--frames 3 --zoom-to 2 -o f_%s.png|must hold exactly one %0Nd"
    "--frames 3 --zoom-to 2 -o f_%03d_%n.png|must hold exactly one %0Nd"
    "--frames 3 --zoom-to 2 -o f_%3d.png|must hold exactly one %0Nd"
    "--frames 300 --zoom-to 2 -o f_%02d.png|frame numbers up to 299 need more than 2 digits"
    "--frames 3 --zoom-to 2 -o -|--frames cannot write to standard output"
    "--frame-range 1:2|--frame-range needs --frames"
    "--frames 3 --zoom-to 2 --frame-range 2:3 -o f_%01d.png|goes past the last frame, 2"
    "--frames 3 --zoom-to 2 --frame-range 2:1 -o f_%01d.png|expected A:B with 0 <= A <= B"
    "--frames 3 --zoom-to 2 --frame-range -1:1 -o f_%01d.png|expected A:B with 0 <= A <= B"
    "--frames 3 --zoom-to 2 --frame-range 1 -o f_%01d.png|expected A:B with 0 <= A <= B"
    "--from-log fixtures/missing.txt|cannot read fixtures/missing.txt: No such file or directory"
    "--from-log fixtures/saved.txt:0|fixtures/saved.txt: line numbers start at 1, not '0'"
    "--from-log fixtures/saved.txt:9|fixtures/saved.txt has 3 lines, no line 9"
    "--from-log fixtures/saved.txt:2|fixtures/saved.txt:2: zoom 0.000000 is below what the log's six decimals can hold; render the view from its screenshot with --from-png"
    "--from-log fixtures/saved.txt:3|fixtures/saved.txt:3: expected 10 fields"
    "--from-log fixtures/saved.txt|fixtures/saved.txt:3: expected 10 fields"
    "--from-log fixtures/with:colon.txt:2|fixtures/with:colon.txt:2: zoom 0.000000"
    "--from-log fixtures/empty.txt|fixtures/empty.txt holds no logged view"
    "--from-log fixtures/saved.txt:1 --mode julia|--mode cannot be combined with --from-log or --from-png"
    "--from-log fixtures/saved.txt:1 --from-png x.png|--from-log and --from-png cannot be combined"
    "--from-log /dev/zero|cannot read /dev/zero: not a regular file"
    "--from-log fixtures|cannot read fixtures: not a regular file"
    "--from-png /dev/zero|cannot read /dev/zero: not a regular file"
    "--from-png fixtures/saved.txt|fixtures/saved.txt: not a PNG file"
    "--from-png fixtures/missing.png|cannot read fixtures/missing.png"
    "--from-png|option --from-png needs a value"
    "--size 16385x16|frame too large: at most 16384x16384"
    "--size 16384x16384 --hud|--hud needs the whole frame in memory"
    "--band-rows 0|invalid value for --band-rows: '0'"
    "-o nodir/x.png|cannot write nodir/x.png"
    "--frames 2 --zoom-to 3 -o nodir/f_%02d.png|cannot write nodir/f_00.png"
)
for c in "${cases[@]}"; do
    args=${c%%|*}
    want=${c#*|}
    rm -rf out && mkdir out && cp -r fixtures out/ && cd out
    # shellcheck disable=SC2086
    "$render" --size 8x8 $args 2>err.txt >/dev/null
    code=$?
    [ "$code" = 2 ] || fail "'$args' exited $code"
    [ "$(wc -l <err.txt)" = 1 ] || fail "'$args' printed: $(cat err.txt)"
    grep -qF -- "$want" err.txt || fail "'$args' said '$(cat err.txt)', not '$want'"
    left=$(find . -mindepth 1 ! -name err.txt ! -path './fixtures*' | wc -l)
    [ "$left" = 0 ] || fail "'$args' left files: $(find . -mindepth 1 ! -name err.txt ! -path './fixtures*')"
    cd ..
done

# A size the machine cannot hold is refused before any work, with nothing written.
if [ "$sanitized" != 1 ]; then
    rm -rf out && mkdir out && cd out
    (ulimit -v 100000 && "$render" --size 16384x16384 -o big.png) 2>err.txt
    code=$?
    [ "$code" = 2 ] || fail "memory limit: exited $code"
    grep -Eq '^orbelin-render: a 16384x16384 render needs about [0-9]+ MiB of memory, only [0-9]+ MiB are available$' \
        err.txt || fail "memory limit said: $(cat err.txt)"
    [ "$(find . -mindepth 1 ! -name err.txt | wc -l)" = 0 ] || fail "memory limit left files"
    # Too big whole, but a stream of bands fits.
    (ulimit -v 400000 && "$render" --size 6000x6000 --max-iter 1 -o big.png) 2>err.txt || fail "streamed fallback: $(cat err.txt)"
    [ -f big.png ] || fail "streamed fallback wrote nothing"
    cd ..
fi

# A full disk while the bands stream out: the error says so, and no file is left (root only).
mkdir tiny
if mount -t tmpfs -o size=1m tmpfs tiny 2>/dev/null; then
    for extra in "--band-rows 100" ""; do
        # shellcheck disable=SC2086
        "$render" --size 4000x3000 $extra -o tiny/big.png 2>err.txt
        code=$?
        [ "$code" = 2 ] || fail "full disk ($extra): exited $code"
        grep -qx 'orbelin-render: cannot write tiny/big.png: No space left on device' err.txt ||
            fail "full disk ($extra) said: $(cat err.txt)"
        [ -z "$(ls -A tiny)" ] || fail "full disk ($extra) left: $(ls -A tiny)"
    done
    umount tiny
else
    echo "full disk: skipped (cannot mount a tmpfs here)"
fi

# Stopped while a poster streams out: the temporary goes with the process, no file is left.
# Job control on: a background job of a script otherwise starts with SIGINT ignored, and the
# renderer keeps an ignored signal ignored.
set -m
for sig in INT TERM; do
    rm -rf stop && mkdir stop
    "$render" --mode mandelbrot --max-iter 1 --size 16384x16384 -o stop/poster.png 2>/dev/null &
    pid=$!
    for _ in $(seq 100); do [ -n "$(ls -A stop)" ] && break; sleep 0.1; done
    kill -"$sig" "$pid"
    wait "$pid"
    code=$?
    [ "$code" -gt 128 ] || fail "SIG$sig: exited $code"
    [ -z "$(ls -A stop)" ] || fail "SIG$sig left: $(ls -A stop)"
done
set +m

# A good logged line renders; a colon in the file name stays part of it.
"$render" --from-log 'fixtures/with:colon.txt:1' --size 16x9 -o logged.png 2>err.txt || fail "from-log: $(cat err.txt)"
"$render" --size 16x9 -o direct.png 2>/dev/null
cmp -s logged.png direct.png || fail "the logged default view differs from the default render"
[ "$(wc -l <err.txt)" = 1 ] || fail "a shallow logged view warned: $(cat err.txt)"

# A deep logged view: the six decimals can move it by up to 0.5e-6 * 1920 * 1e5 = 96 pixels on
# the centre and less than one on the zoom. It warns, names the exact source and still renders.
printf '2025-03-03 14:05:12 100000.000000 -0.743644 0.131826 0.000000 0.000000 0 64 1 \r\n' >fixtures/deep.txt
"$render" --from-log fixtures/deep.txt --size 1920x1080 --max-iter 8 -o deep.png 2>err.txt || fail "deep from-log: $(cat err.txt)"
[ -s deep.png ] || fail "the deep logged view rendered nothing"
[ "$(wc -l <err.txt)" = 2 ] || fail "deep from-log: $(cat err.txt)"
grep -q '^orbelin-render: warning: fixtures/deep.txt:1 keeps six decimals, which can move this view by up to 96 pixels at 1920x1080; .*--from-png' err.txt ||
    fail "deep from-log warning: $(cat err.txt)"
# The same line at a small size moves the view by less than a pixel: no warning. A sequence
# warns when its deepest frame does, and a shallow zoom warns through its rounding alone.
"$render" --from-log fixtures/deep.txt --size 8x8 --max-iter 8 -o small.png 2>err.txt
[ "$(wc -l <err.txt)" = 1 ] || fail "an 8x8 frame warned: $(cat err.txt)"
"$render" --from-log fixtures/with:colon.txt:1 --size 8x8 --frames 2 --zoom-to 1e9 --max-iter 8 -o 'seq_%01d.png' 2>err.txt
grep -q 'warning: fixtures/with:colon.txt:1 keeps six decimals' err.txt || fail "sequence warning: $(cat err.txt)"
printf '2025-03-03 14:05:13 0.000010 0.000000 0.000000 -0.800000 0.159120 310 512 0 \r\n' >fixtures/wide.txt
"$render" --from-log fixtures/wide.txt --size 640x360 --max-iter 8 -o wide.png 2>err.txt
grep -q 'move this view by up to 16 pixels at 640x360' err.txt || fail "zoom rounding warning: $(cat err.txt)"

# One sequence spread over two processes, as a job runner would, equals the whole run.
mkdir whole split
"$render" --mode mandelbrot --size 24x16 --frames 5 --zoom-to 40 -o whole/z_%04d.png 2>/dev/null || fail "sequence"
"$render" --mode mandelbrot --size 24x16 --frames 5 --zoom-to 40 --frame-range 0:2 -o split/z_%04d.png 2>/dev/null &
"$render" --mode mandelbrot --size 24x16 --frames 5 --zoom-to 40 --frame-range 3:4 -o split/z_%04d.png 2>/dev/null &
wait
for k in 0 1 2 3 4; do
    cmp -s "whole/z_000$k.png" "split/z_000$k.png" || fail "frame $k differs between the whole and the split run"
done
[ "$(find whole split -type f | wc -l)" = 10 ] || fail "sequence files: $(ls whole split)"

# No terminal: standard error holds the summary alone.
"$render" --size 64x400 --aa 2 -o quiet.png 2>err.txt
[ "$(wc -l <err.txt)" = 1 ] && ! grep -q $'\r' err.txt || fail "progress without a terminal: $(od -c err.txt | head)"
# A terminal: the bar with what is done, the rate and the time left.
if command -v script >/dev/null; then
    script -qec "'$render' --size 64x400 --aa 2 -o tty.png" /dev/null >tty.txt 2>&1 </dev/null
    grep -Eq '\] +[0-9]+% [0-9]+/400 rows, [0-9.]+ rows/s, .* left' tty.txt || fail "no progress bar on a terminal: $(head -c 300 tty.txt)"
    script -qec "'$render' --size 8x8 --frames 3 --zoom-to 2 -o 'tty_%02d.png'" /dev/null >tty.txt 2>&1 </dev/null
    grep -Eq '3/3 frames' tty.txt || fail "no frame progress on a terminal: $(head -c 300 tty.txt)"
fi

if [ $failures -eq 0 ]; then echo "batch cli: all passed"; fi
exit $((failures > 0))
