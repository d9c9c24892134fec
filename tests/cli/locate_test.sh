#!/usr/bin/env bash
# --locate minibrot: the found view printed and saved, the nucleus of a literal minibrot, a
# search that finds nothing, and the options it does not go with.
# Usage: locate_test.sh RENDER DOCS_VIEW
set -uo pipefail
render=$1
docs_view=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cd "$tmp"
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# The period-3 island from beside it: its nucleus -1.75487766624669276..., the view a line of
# --save-view with its period after it, and the same text in the file.
out=$("$render" --locate minibrot --center -1.76,0.004 --zoom 0.165 --size 960x540 --save-view p3.view 2>err.txt)
code=$?
[ "$code" = 0 ] || fail "--locate exited $code: $(cat err.txt)"
[ -s err.txt ] && fail "--locate wrote to standard error: $(cat err.txt)"
case "$out" in
mode=mandelbrot\ zoom=11.67*\ centerX=-1.7548776662466927\ centerY=*\ maxIter=256\ *width=960\ height=540*\ period=3) ;;
*) fail "--locate printed: $out" ;;
esac
[ "$(cat p3.view)" = "${out% period=3}" ] || fail "the saved view differs from the printed one: $(cat p3.view)"
"$render" --from-view p3.view -o p3.png 2>/dev/null || fail "the saved view does not render"
# The mode is Mandelbrot unless a view says otherwise; a saved view searches from its centre.
again=$("$render" --from-view p3.view --locate minibrot 2>/dev/null) || fail "--locate from the found view"
[ "${again##* }" = "period=3" ] || fail "from its own nucleus: $again"

# At 1e1000: a nucleus deeper still, with every digit its view needs.
deep=$("$render" --from-view "$docs_view" --size 960x540 --locate minibrot 2>err.txt) || fail "deep --locate: $(cat err.txt)"
echo "$deep" | grep -Eq ' zoom=[0-9.]+e\+[0-9]{4} .* precision=[0-9]{4,} period=[0-9]+$' || fail "deep --locate: ${deep:0:200}"

# Nothing found: exit 2, one line, nothing on standard output, no file.
out=$("$render" --locate minibrot --center 1.3,1.3 --save-view none.view 2>err.txt)
code=$?
[ "$code" = 2 ] || fail "a search outside the set exited $code"
[ "$(cat err.txt)" = "orbelin-render: no minibrot found near the point" ] || fail "outside: $(cat err.txt)"
[ -z "$out" ] || fail "outside printed: $out"
[ -e none.view ] && fail "a failed search wrote its view file"

# What --locate does not go with.
bad_cases=(
    "--locate julia"
    "--locate minibrot --mode julia"
    "--locate minibrot --mode newton"
    "--locate minibrot -o x.png"
    "--locate minibrot --frames 3 --zoom-to 10 -o f%02d.png"
)
for args in "${bad_cases[@]}"; do
    # shellcheck disable=SC2086
    "$render" $args >out.txt 2>err.txt
    code=$?
    [ "$code" = 2 ] || fail "'$args' exited $code"
    [ "$(wc -l <err.txt)" = 1 ] || fail "'$args' printed: $(cat err.txt)"
    [ -s out.txt ] && fail "'$args' wrote to standard output"
done
"$render" --help | grep -q -- '--locate minibrot' || fail "--help names --locate"

if [ $failures -eq 0 ]; then echo "locate: all passed"; fi
exit $((failures > 0))
