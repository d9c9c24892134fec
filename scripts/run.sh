#!/usr/bin/env bash
# Builds the explorer and starts it on the current X display (its own build folder, so that
# the test command's build keeps its tests).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh run
cmake -S . -B build-run -DCMAKE_BUILD_TYPE=Release -DORBELIN_TESTS=OFF >/dev/null
cmake --build build-run -j "$(nproc)" --target orbelin orbelin-render
if [ -z "${DISPLAY:-}" ]; then
    echo "No X display (DISPLAY is unset): start the explorer from a desktop session." >&2
    exit 2
fi
exec ./build-run/orbelin
