#!/usr/bin/env bash
# orbelin-render under resource limits and signals: it fails with exit code 2 and one line, or
# ends as the signal ends a process, or falls back and succeeds; never a temporary left behind.
# Usage: limits_signals_test.sh RENDER [sanitized [FAIL_MALLOC]]  (address-space and data limits,
# and the shim FAIL_MALLOC that makes large blocks fail, are skipped under ASan)
set -uo pipefail
render=$1
sanitized=${2:-0}
fail_malloc=${3:-}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# A render that streams long after its temporary appears: bands of ten rows, slow rows.
long=(--mode mandelbrot --size 4000x4000 --max-iter 20000 --zoom 0.3 --band-rows 10 --threads 2 --kernel plain)

# name | limit (a ulimit option, "malloc N" for blocks of N bytes to fail, or -) | signal sent once
# the temporary exists (or -) | args |
# exit code | what stderr must hold | the file that must exist afterwards (or -)
cases=(
    "memory a poster cannot fit|-v 150000|-|--size 16384x16384 -o o.png|2|needs about|-"
    "memory the whole frame fits with fewer threads|-v 250000|-|--size 1920x1080 --threads 4096 -o o.png|0|julia 1920x1080|o.png"
    "many threads|-|-|--size 320x200 --threads 4096 -o o.png|0|julia 320x200|o.png"
    # A data limit counts as an address-space limit does: refused before any work.
    "memory a data limit|-d 150000|-|--colouring cycle --size 4000x4000 --threads 2 -o o.png|2|a 4000x4000 render needs about|-"
    # Past the estimate, an allocation that fails all the same: the cycling colouring's counts
    # (192 MB) fail, after the frame's (48 MB).
    "memory the cycling colouring's counts|malloc 100000000|-|--colouring cycle --size 4000x4000 --threads 2 -o o.png|2|cannot allocate the cycling colouring's counts of 4000x4000 pixels|-"
    "memory the counts, plain kernel|malloc 100000000|-|--colouring cycle --colour-period 9 --kernel plain --size 4000x4000 --threads 2 -o o.png|2|cannot allocate the cycling colouring's counts|-"
    "file size limit|-f 100|-|--size 1920x1080 -o o.png|2|o.png: File too large|-"
    "file size limit, bands|-f 100|-|--size 1920x1080 --band-rows 16 -o o.png|2|o.png: File too large|-"
    "terminated|-|TERM|${long[*]} -o o.png|143||-"
    "user signal|-|USR1|${long[*]} -o o.png|138||-"
    "alarm|-|ALRM|${long[*]} -o o.png|142||-"
    "hang-up under nohup|-|HUP|--mode mandelbrot --size 1200x1200 --max-iter 3000 --band-rows 10 -o o.png|0|mandelbrot 1200x1200|o.png"
)

temporary() { find . -maxdepth 1 -name '.orbelin-*.tmp' | head -n 1; }

for row in "${cases[@]}"; do
    IFS='|' read -r name limit sig args code says made <<<"$row"
    if [ "$sanitized" = 1 ] && [[ $limit == -[vd]* || $limit == malloc* ]]; then continue; fi
    if [[ $limit == malloc* ]] && [ -z "$fail_malloc" ]; then
        fail "$name: no FAIL_MALLOC shim given"
        continue
    fi
    dir=$tmp/case && rm -rf "$dir" && mkdir "$dir" && cd "$dir" || exit 1
    prefix=()
    [ "$sig" = HUP ] && prefix=(nohup)
    # shellcheck disable=SC2086
    (
        case $limit in
        -) ;;
        malloc*) export LD_PRELOAD=$fail_malloc ORBELIN_FAIL_MALLOC_AT=${limit#malloc } ;;
        *) ulimit $limit ;;
        esac
        exec "${prefix[@]}" "$render" $args
    ) 2>err.txt >/dev/null &
    pid=$!
    if [ "$sig" != - ]; then
        for _ in $(seq 600); do [ -n "$(temporary)" ] && break; sleep 0.05; done
        [ -n "$(temporary)" ] || fail "$name: no temporary appeared"
        kill -s "$sig" "$pid"
    fi
    wait "$pid"
    rc=$?
    [ "$rc" = "$code" ] || fail "$name: exited $rc: $(cat err.txt)"
    grep -v '^nohup: ' err.txt >msg.txt
    if [ "$code" = 0 ] || [ "$code" = 2 ]; then
        [ "$(wc -l <msg.txt)" = 1 ] || fail "$name: stderr was: $(cat msg.txt)"
        grep -qF "$says" msg.txt || fail "$name: no '$says' in: $(cat msg.txt)"
    fi
    [ -z "$(temporary)" ] || fail "$name: left $(temporary)"
    if [ "$made" = - ]; then
        [ ! -e o.png ] || fail "$name: o.png was written"
    else
        [ -s "$made" ] || fail "$name: $made was not written"
    fi
    cd "$tmp" || exit 1
done

# A banded render into a pipe whose reader went away: a message, not a silent death.
"$render" --size 1000x1000 --band-rows 10 -o - 2>"$tmp/err.txt" | head -c 100 >/dev/null
rc=${PIPESTATUS[0]}
[ "$rc" = 2 ] || fail "closed pipe: exited $rc"
grep -qF "cannot write standard output: Broken pipe" "$tmp/err.txt" || fail "closed pipe said: $(cat "$tmp/err.txt")"

if [ "$failures" -ne 0 ]; then
    echo "$failures failure(s)"
    exit 1
fi
echo "limits and signals: all held"
