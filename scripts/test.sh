#!/usr/bin/env bash
# Builds everything (the Linux programs and the Windows .exe) and runs every test through CTest.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh test

jobs=$(nproc)
win32_exe=""
if [ -f scripts/build-win32.sh ]; then
    win32_exe=$(bash scripts/build-win32.sh | tail -n 1)
fi
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DORBELIN_TESTS=ON -DORBELIN_BENCH=ON ${win32_exe:+-DORBELIN_WIN32_EXE="$win32_exe"}
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure -j "$jobs"

# The same tests again under AddressSanitizer and UndefinedBehaviorSanitizer.
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORBELIN_SANITIZE=ON
cmake --build build-asan -j "$jobs"
ctest --test-dir build-asan --output-on-failure -j "$jobs"

# Every parser of outside input under libFuzzer, for a bounded time each.
cmake -S fuzz -B build-fuzz -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build-fuzz -j "$jobs"
ctest --test-dir build-fuzz --output-on-failure -j "$jobs"
