#!/usr/bin/env bash
# Each starting view from orbelin-render equals the independent reference renderer byte for byte.
set -euo pipefail
render=$1 reference=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
status=0
for mode in julia mandelbrot newton; do
    "$render" --mode "$mode" --size 1920x1080 -o - 2>/dev/null >"$tmp/$mode.ppm"
    "$reference" "$mode" 1920 1080 >"$tmp/$mode.ref.ppm"
    if cmp -s "$tmp/$mode.ppm" "$tmp/$mode.ref.ppm"; then
        echo "ok: $mode"
    else
        echo "MISMATCH: $mode ($(cmp "$tmp/$mode.ppm" "$tmp/$mode.ref.ppm" | head -1))"
        status=1
    fi
done
exit $status
