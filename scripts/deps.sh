#!/usr/bin/env bash
# Installs the Debian packages a build needs: "run" for the explorer, "test" for everything.
set -euo pipefail
what=${1:-test}
case "$what" in
run | test) ;;
*)
    echo "usage: bash scripts/deps.sh [run|test]" >&2
    exit 2
    ;;
esac

run_packages=(cmake make g++ pkg-config libstb-dev libpng-dev zlib1g-dev libmpfr-dev libgmp-dev libx11-dev libxext-dev libxrandr-dev
              help2man libopenexr-dev)
test_packages=("${run_packages[@]}" libdeflate-dev libgtest-dev libbenchmark-dev python3 xvfb xdotool x11-utils libxtst-dev
               clang libclang-rt-14-dev g++-mingw-w64-x86-64-posix mingw-w64-tools wine64 libxfixes3 x11-xserver-utils
               desktop-file-utils appstream dpkg-dev parallel rsync openssh-server openssh-client imagemagick ffmpeg
               gcc-mingw-w64-x86-64-posix libz-mingw-w64-dev m4 autoconf automake libtool)
if [ "$what" = run ]; then packages=("${run_packages[@]}"); else packages=("${test_packages[@]}"); fi

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=()
if [ "$(id -u)" -ne 0 ]; then
    if ! command -v sudo >/dev/null 2>&1; then
        echo "deps.sh: these Debian packages are missing: ${missing[*]}" >&2
        echo "deps.sh: installing them needs root, and sudo is not installed: run 'bash scripts/deps.sh $what' as root" >&2
        exit 2
    fi
    sudo=(sudo)
fi
echo "Installing: ${missing[*]}"
"${sudo[@]}" apt-get update -q
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
