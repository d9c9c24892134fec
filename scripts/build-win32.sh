#!/bin/sh
# Configures and builds the cross-compiled orbelin.exe in build-win32 and prints its path.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=${ORBELIN_WIN32_BUILD:-$root/build-win32}
generator=
if command -v ninja >/dev/null 2>&1; then generator="-G Ninja"; fi
# shellcheck disable=SC2086
cmake -S "$root" -B "$build" $generator -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" >&2
cmake --build "$build" --target orbelin >&2
echo "$build/orbelin.exe"
