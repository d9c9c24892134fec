#!/usr/bin/env bash
# A 16384x16384 poster through the real program: it completes, prints its peak memory, which
# stays below 1.2 GB (one whole frame alone is 805 MB), and the file is a whole PNG of that size.
# A cheap view (one iteration) keeps it to seconds on two cores; the bands and the stream are
# the same as for any view.
set -uo pipefail
render=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cd "$tmp"
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

"$render" --mode mandelbrot --max-iter 1 --zoom 0.3 --size 16384x16384 -o poster.png 2>err.txt || fail "exited $?: $(cat err.txt)"
cat err.txt
peak=$(sed -nE 's/^mandelbrot 16384x16384: .* peak memory ([0-9.]+) MiB$/\1/p' err.txt)
[ -n "$peak" ] || fail "no peak memory in: $(cat err.txt)"
[ -n "$peak" ] && awk -v p="$peak" 'BEGIN { exit !(p < 1200 * 1000 * 1000 / 1048576) }' || fail "peak memory $peak MiB"
# IHDR: width and height 16384 (0x00004000), 8 bits, colour type 2; the view chunk next; IEND last.
[ "$(od -An -tx1 -j 12 -N 14 poster.png | tr -d ' \n')" = "4948445200004000000040000802" ] || fail "IHDR"
[ "$(od -An -c -j 37 -N 4 poster.png | tr -d ' \n')" = "tEXt" ] || fail "no view chunk after IHDR"
[ "$(tail -c 8 poster.png | od -An -tx1 | tr -d ' \n')" = "49454e44ae426082" ] || fail "no IEND at the end"
[ "$(ls -A | wc -l)" = 2 ] || fail "stray files: $(ls -A)"

if [ $failures -eq 0 ]; then echo "poster: all passed"; fi
exit $((failures > 0))
