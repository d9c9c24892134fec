#!/bin/sh
# Configures and builds the cross-compiled orbelin.exe and orbelin-render.exe in build-win32 and
# prints their paths, orbelin.exe's last.
# The first run also builds libpng, GMP and MPFR for it into build-win32/deps (a few minutes).
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=${ORBELIN_WIN32_BUILD:-$root/build-win32}
jobs=${ORBELIN_JOBS:-$(nproc)}
if ! command -v x86_64-w64-mingw32-g++-posix >/dev/null 2>&1; then
    echo "build-win32.sh: x86_64-w64-mingw32-g++-posix not found (scripts/deps.sh test installs it)" >&2
    exit 1
fi
# libpng, GMP and MPFR for the cross build, made once from Debian's source packages.
deps=$(sh "$root/scripts/win32-deps.sh" "$build/deps")
deps=$(echo "$deps" | paste -s -d ';' -)
generator=
if command -v ninja >/dev/null 2>&1 && [ ! -f "$build/Makefile" ]; then generator="-G Ninja"; fi
# shellcheck disable=SC2086
cmake -S "$root" -B "$build" $generator -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" -DORBELIN_WIN32_DEPS="$deps" >&2
cmake --build "$build" --target orbelin orbelin-render -j "$jobs" >&2
echo "$build/orbelin-render.exe"
echo "$build/orbelin.exe"
