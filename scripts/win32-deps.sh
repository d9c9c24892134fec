#!/bin/sh
# Builds libpng, GMP and MPFR static for x86_64-w64-mingw32 from Debian's own source packages.
#   scripts/win32-deps.sh DIR    (DIR is the cache, normally BUILD/deps)
# The sources come through apt with a private sources list and lists folder, so the system's apt
# configuration is left as it is and apt still checks the archive's signatures. Each library is
# installed into DIR/<package>-<version> once; a later run with the same versions does nothing.
# Prints the install folders, one a line, on standard output.
set -eu
dir=${1:?usage: win32-deps.sh DIR}
host=x86_64-w64-mingw32
jobs=${ORBELIN_JOBS:-$(nproc)}
mkdir -p "$dir"
dir=$(cd "$dir" && pwd)
apt_dir=$dir/apt
# Other places for the tests' stand-ins.
etc=${ORBELIN_APT_ETC:-/etc/apt}
sysroot=${ORBELIN_MINGW_SYSROOT:-/usr/$host}

fail() {
    echo "win32-deps.sh: $*" >&2
    exit 1
}

for tool in apt-get apt-cache dpkg-source make m4 autoreconf libtoolize $host-gcc-posix $host-ar; do
    command -v "$tool" >/dev/null 2>&1 || fail "$tool not found (run: bash scripts/deps.sh test)"
done
[ -f "$sysroot/lib/libz.a" ] || fail "zlib for mingw-w64 not found (run: bash scripts/deps.sh test)"

# The source entries of the archives the system installs from: each deb line or deb822 stanza
# again with the source type, its signing keys and options kept.
write_sources() {
    out=$1
    mkdir -p "$out/sources.list.d"
    : >"$out/sources.list"
    for f in "$etc/sources.list" "$etc"/sources.list.d/*.list; do
        [ -f "$f" ] || continue
        sed -n 's/^[[:space:]]*deb\([[:space:]]\)/deb-src\1/p' "$f" >>"$out/sources.list"
    done
    n=0
    for f in "$etc"/sources.list.d/*.sources; do
        [ -f "$f" ] || continue
        n=$((n + 1))
        sed 's/^Types:.*/Types: deb-src/' "$f" >"$out/sources.list.d/system-$n.sources"
    done
    grep -qs . "$out/sources.list" "$out"/sources.list.d/*.sources ||
        fail "no Debian archive found in $etc/sources.list or $etc/sources.list.d"
}

apt_options() {
    echo "-q -o Dir::Etc::SourceList=$apt_dir/etc/sources.list" \
        "-o Dir::Etc::SourceParts=$apt_dir/etc/sources.list.d" \
        "-o Dir::State::Lists=$apt_dir/lists -o Dir::Cache=$apt_dir/cache" \
        "-o Dir::Cache::archives=$apt_dir/cache/archives"
    # As root apt would hand the download to its own user, who cannot write the cache folder.
    [ "$(id -u)" -ne 0 ] || echo "-o APT::Sandbox::User=root"
}

# The source lists are fetched once; remove DIR/apt to take newer Debian versions.
if [ ! -f "$apt_dir/lists.done" ]; then
    rm -rf "$apt_dir"
    mkdir -p "$apt_dir/etc" "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial"
    write_sources "$apt_dir/etc"
    echo "win32-deps.sh: fetching Debian's source lists" >&2
    # shellcheck disable=SC2046
    apt-get $(apt_options) update >&2 || fail "apt-get update of the source lists failed"
    touch "$apt_dir/lists.done"
fi

# The versions of source package $1 the lists offer, newest first.
versions_of() {
    # shellcheck disable=SC2046
    apt-cache $(apt_options) showsrc "$1" 2>/dev/null |
        awk -v p="$1" '/^Package: / { ok = ($2 == p) } ok && /^Version: / { print $2 }' |
        sort -u -r -V
}

# Fetches and unpacks the source package $1 at version $2 into DIR/src/$1/tree; fails if the
# archive does not give the files.
unpack() {
    pkg=$1 ver=$2
    work=$dir/src/$pkg
    rm -rf "$work"
    mkdir -p "$work"
    echo "win32-deps.sh: fetching the source package $pkg $ver" >&2
    # shellcheck disable=SC2046
    (cd "$work" && apt-get $(apt_options) source --download-only "$pkg=$ver" >&2) || return 1
    dsc=$(ls "$work"/*.dsc)
    # apt has checked the files against the archive's signed lists; dpkg-source checks them
    # against the .dsc again (it cannot check the uploader's signature without debian-keyring).
    if ! (cd "$work" && dpkg-source -x "$dsc" tree) >"$work.unpack.log" 2>&1; then
        cat "$work.unpack.log" >&2
        fail "$pkg: dpkg-source could not unpack $dsc"
    fi
}

# Configures, builds and installs the unpacked package $1 into $2 with configure options $3...
build() {
    pkg=$1 prefix=$2 tree=$3
    shift 3
    log=$dir/src/$pkg.log
    echo "win32-deps.sh: building $pkg for $host (log: $log)" >&2
    rm -rf "$prefix.tmp"
    if ! (cd "$tree" && { [ -z "${reconf:-}" ] || autoreconf -fi; } &&
        ./configure --host=$host --prefix="$prefix" --enable-static --disable-shared \
            CC=$host-gcc-posix AR=$host-ar RANLIB=$host-ranlib "$@" &&
        make -j "$jobs" && make install DESTDIR="$prefix.tmp") >"$log" 2>&1; then
        tail -n 30 "$log" >&2
        fail "$pkg: the build for $host failed (see $log)"
    fi
    # Installed into a staging folder and moved in whole, so an interrupted build leaves nothing.
    rm -rf "$prefix"
    mv "$prefix.tmp$prefix" "$prefix"
    rm -rf "$prefix.tmp" "$dir/src/$pkg"
}

# The install folder of a package at a version (an epoch's colon is no good in a path).
prefix_of() { echo "$dir/$1-$(echo "$2" | tr ':' '_')$key_extra"; }
key_extra=

# Builds package $1 (its libraries named $2) with configure options $3... unless done, and
# prints its install folder. The version is the newest one the archive can give; a mirror can
# lack the newest files (of a security update, say), and then the one before it is taken.
provide() {
    pkg=$1 lib=$2
    shift 2
    chosen=$dir/$pkg.version
    if [ -f "$chosen" ]; then
        prefix=$(prefix_of "$pkg" "$(cat "$chosen")")
        if [ -f "$prefix/lib/$lib" ]; then
            echo "$prefix"
            return
        fi
    fi
    versions=$(versions_of "$pkg")
    [ -n "$versions" ] || fail "$pkg: no source package in the lists (remove $apt_dir to refetch them)"
    for v in $versions; do
        if unpack "$pkg" "$v"; then
            prefix=$(prefix_of "$pkg" "$v")
            build "$pkg" "$prefix" "$dir/src/$pkg/tree" "$@"
            echo "$v" >"$chosen"
            echo "$prefix"
            return
        fi
        echo "win32-deps.sh: $pkg $v could not be fetched, trying the version before it" >&2
    done
    fail "$pkg: no version of the source package could be fetched: $(echo $versions)"
}

png=$(provide libpng1.6 libpng16.a CPPFLAGS="-I$sysroot/include" LDFLAGS="-L$sysroot/lib")
# Debian's GMP source has no manual, so its build system is made anew as debian/rules does;
# generic code with run-time processor dispatch, not tuned to the build machine.
gmp=$(reconf=1 provide gmp libgmp.a --enable-fat CC_FOR_BUILD=gcc)
# MPFR is keyed by the GMP it was built on as well.
key_extra=-on-$(basename "$gmp")
mpfr=$(provide mpfr4 libmpfr.a --with-gmp="$gmp")

echo "$png"
echo "$gmp"
echo "$mpfr"
