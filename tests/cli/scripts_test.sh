#!/usr/bin/env bash
# The helper scripts' messages, with stand-ins for the system tools on PATH: deps.sh as a user
# without sudo says to run it as root, and run.sh without a display says so before any build.
# Usage: scripts_test.sh SOURCE_DIR
set -uo pipefail
src=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# A PATH with the few real tools the scripts use and stand-ins for the rest; no sudo on it.
mkdir "$tmp/bin"
for tool in bash dirname grep cat; do ln -s "$(command -v "$tool")" "$tmp/bin/$tool"; done
printf '#!/bin/sh\necho 1000\n' >"$tmp/bin/id"                      # not root
printf '#!/bin/sh\nexit 1\n' >"$tmp/bin/dpkg-query"                 # nothing installed
printf '#!/bin/sh\necho "$0 $*" >>"%s/ran"\n' "$tmp" >"$tmp/bin/apt-get"
printf '#!/bin/sh\necho "$0 $*" >>"%s/ran"\n' "$tmp" >"$tmp/bin/cmake"
chmod +x "$tmp/bin/"*

PATH="$tmp/bin" bash "$src/scripts/deps.sh" run >"$tmp/out" 2>"$tmp/err"
code=$?
[ "$code" = 2 ] || fail "deps.sh without sudo exited $code"
grep -q "run 'bash scripts/deps.sh run' as root" "$tmp/err" || fail "deps.sh message: $(cat "$tmp/err")"
grep -q "libx11-dev" "$tmp/err" || fail "deps.sh does not name the missing packages: $(cat "$tmp/err")"
PATH="$tmp/bin" bash "$src/scripts/deps.sh" everything >/dev/null 2>"$tmp/err"
[ $? = 2 ] && grep -q "usage" "$tmp/err" || fail "deps.sh with a bad argument: $(cat "$tmp/err")"

for display in unset wayland; do
    if [ $display = unset ]; then
        env -u DISPLAY -u WAYLAND_DISPLAY PATH="$tmp/bin" bash "$src/scripts/run.sh" >"$tmp/out" 2>"$tmp/err"
    else
        env -u DISPLAY WAYLAND_DISPLAY=wayland-0 PATH="$tmp/bin" bash "$src/scripts/run.sh" >"$tmp/out" 2>"$tmp/err"
    fi
    code=$?
    [ "$code" = 2 ] || fail "run.sh with DISPLAY $display exited $code"
    grep -q "DISPLAY is unset" "$tmp/err" || fail "run.sh message ($display): $(cat "$tmp/err")"
done
[ ! -e "$tmp/ran" ] || fail "the scripts ran tools they should not have: $(cat "$tmp/ran")"

if [ $failures -eq 0 ]; then echo "scripts: all passed"; fi
exit $((failures > 0))
