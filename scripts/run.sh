#!/usr/bin/env bash
# Builds the explorer and the headless renderer into build/ and starts the explorer on the
# current X display.
set -euo pipefail
cd "$(dirname "$0")/.."
# Said before the build, not twenty seconds after it.
if [ -z "${DISPLAY:-}" ]; then
    if [ -n "${WAYLAND_DISPLAY:-}" ]; then
        echo "run.sh: DISPLAY is unset: the explorer is an X11 program; start it where XWayland is running." >&2
    else
        echo "run.sh: no X display (DISPLAY is unset): start the explorer from a desktop session." >&2
    fi
    exit 2
fi
bash scripts/deps.sh run
# The test command shares this folder; a fresh one gets neither tests nor benchmarks, whose
# packages "deps.sh run" does not install.
if [ ! -f build/CMakeCache.txt ]; then
    cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DORBELIN_TESTS=OFF -DORBELIN_BENCH=OFF >/dev/null
fi
# The icons and man pages too, so that "cmake --install build" finds everything.
cmake --build build -j "$(nproc)" --target orbelin orbelin-render orbelin-desktop-files
exec ./build/orbelin "$@"
