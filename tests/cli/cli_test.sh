#!/usr/bin/env bash
# orbelin-render's command line: good runs write what they say, bad input gets one line,
# exit code 2 and no file.
set -uo pipefail
render=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cd "$tmp"
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# Good runs.
"$render" --mode mandelbrot --size 64x48 -o m.png 2>err.txt || fail "png run exited $?"
[ "$(head -c 8 m.png | od -An -tx1 | tr -d ' ')" = "89504e470d0a1a0a" ] || fail "m.png is no PNG"
grep -Eq '^mandelbrot 64x48: [0-9.]+ s, [0-9]+ iterations, peak memory [0-9.]+ MiB$' err.txt || fail "summary line: $(cat err.txt)"
"$render" --size 5x3 -o - 2>/dev/null | head -c 11 | grep -q $'^P6\n5 3\n255' || fail "PPM header on stdout"
[ "$("$render" --size 5x3 -o - 2>/dev/null | wc -c)" = 56 ] || fail "PPM size"
"$render" --size 7x7 -o v.ppm 2>/dev/null && [ "$(wc -c <v.ppm)" = $((11 + 147)) ] || fail "PPM file"
"$render" --mode newton --size 40x30 --zoom 1 2>/dev/null && [ -f newton.png ] || fail "default output name"
# Read whole first: grep -q leaves at its match, and a writer still writing gets SIGPIPE.
help=$("$render" --help) || fail "--help exited $?"
grep -q -- '--max-iter' <<<"$help" || fail "--help"
grep -q -- '--version' <<<"$help" || fail "--help names --version"
[ "$("$render" --version 2>&1)" = "orbelin-render 0.03c" ] || fail "--version: $("$render" --version 2>&1)"

# Bad input: exit 2, exactly one line on stderr, nothing written.
bad_cases=(
    "--bogus"
    "--mode spiral"
    "--size 0x10"
    "--size 70000x70000"
    "--size 12"
    "--zoom nan"
    "--zoom -3"
    "--center 1"
    "--c 1,inf"
    "--hue 9e99"
    "--max-iter 99999999999"
    "--threads 0"
    "--colouring rainbow"
    "--colour-period 0"
    "--colour-period -8"
    "--colour-period nan"
    "--colour-period inf"
    "--colour-period lots"
    "--zoom"
    "--version=1"
    "-o missing-dir/x.png"
    "-o /proc/nope.png"
)
for args in "${bad_cases[@]}"; do
    rm -rf out && mkdir out && cd out
    # shellcheck disable=SC2086
    # The case comes last, so its -o or --size is the one that counts.
    "$render" --size 8x8 -o bad.png $args 2>err.txt >/dev/null
    code=$?
    lines=$(wc -l <err.txt)
    [ "$code" = 2 ] || fail "'$args' exited $code"
    [ "$lines" = 1 ] || fail "'$args' printed $lines lines: $(cat err.txt)"
    left=$(find . -mindepth 1 ! -name err.txt | wc -l)
    [ "$left" = 0 ] || fail "'$args' left files: $(find . -mindepth 1 ! -name err.txt)"
    cd ..
done

if [ $failures -eq 0 ]; then echo "cli: all passed"; fi
exit $((failures > 0))
