#!/usr/bin/env bash
# scripts/win32-deps.sh with stand-ins for apt, dpkg-source and the cross tools on PATH: the
# private source entries made from the system's, apt kept to its own folders, the version before
# one the mirror cannot give, the cache that makes a second run free, and failures that name the
# package.
# Usage: win32_deps_test.sh SOURCE_DIR
set -uo pipefail
src=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# The system's apt configuration: one-line entries with options, and a deb822 file.
mkdir -p "$tmp/etc/sources.list.d" "$tmp/sysroot/lib" "$tmp/bin"
cat >"$tmp/etc/sources.list" <<'EOF'
# a comment
deb [signed-by=/usr/share/keyrings/k.gpg] http://archive.example/debian bookworm main
deb-src http://old.example/debian bookworm main
EOF
cat >"$tmp/etc/sources.list.d/debian.sources" <<'EOF'
Types: deb
URIs: http://archive.example/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb
URIs: http://security.example/debian-security
Suites: bookworm-security
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
EOF
touch "$tmp/sysroot/lib/libz.a"

# apt-cache offers two versions of each package; apt-get source fails for those listed in
# $tmp/absent, as a mirror does without the files.
cat >"$tmp/bin/apt-cache" <<'EOF'
#!/bin/sh
echo "apt-cache $*" >>"$LOG"
for a; do pkg=$a; done
printf 'Package: %s\nVersion: 1:1.0-1\n\nPackage: %s\nVersion: 1:1.0-2\n\nPackage: other\nVersion: 9\n' "$pkg" "$pkg"
EOF
cat >"$tmp/bin/apt-get" <<'EOF'
#!/bin/sh
echo "apt-get $*" >>"$LOG"
for a; do last=$a; done
case " $* " in *" update "*) exit 0 ;; esac
grep -qxF "$last" "$ABSENT" 2>/dev/null && { echo "E: Failed to fetch $last  404  Not Found" >&2; exit 100; }
touch "$(echo "$last" | tr '=' '_').dsc"
EOF
# The unpacked tree: a configure that writes a Makefile installing the package's archives.
cat >"$tmp/bin/dpkg-source" <<'EOF'
#!/bin/sh
echo "dpkg-source $*" >>"$LOG"
mkdir -p "$3"
cat >"$3/configure" <<'CONF'
#!/bin/sh
echo "configure $*" >>"$LOG"
prefix=
for a; do case $a in --prefix=*) prefix=${a#--prefix=} ;; esac; done
[ -z "$FAIL_CONFIGURE" ] || { echo "configure: error: C compiler cannot create executables"; exit 77; }
printf 'all:\ninstall:\n\tmkdir -p $(DESTDIR)%s/lib\n\ttouch $(DESTDIR)%s/lib/libpng16.a $(DESTDIR)%s/lib/libgmp.a $(DESTDIR)%s/lib/libmpfr.a\n' \
    "$prefix" "$prefix" "$prefix" "$prefix" >Makefile
CONF
chmod +x "$3/configure"
EOF
for tool in autoreconf libtoolize m4 x86_64-w64-mingw32-gcc-posix x86_64-w64-mingw32-ar; do
    printf '#!/bin/sh\necho "%s $*" >>"$LOG"\n' "$tool" >"$tmp/bin/$tool"
done
chmod +x "$tmp/bin/"*

deps() {
    env PATH="$tmp/bin:$PATH" LOG="$tmp/log" ABSENT="$tmp/absent" ORBELIN_APT_ETC="$tmp/etc" \
        ORBELIN_MINGW_SYSROOT="$tmp/sysroot" ORBELIN_JOBS=2 "$@" sh "$src/scripts/win32-deps.sh" "$tmp/deps" \
        >"$tmp/out" 2>"$tmp/err"
}

# The newest libpng1.6 is not on the mirror: the one before it is taken, with a message.
echo "libpng1.6=1:1.0-2" >"$tmp/absent"
deps || fail "first run exited $?: $(cat "$tmp/err")"
want="$tmp/deps/libpng1.6-1_1.0-1
$tmp/deps/gmp-1_1.0-2
$tmp/deps/mpfr4-1_1.0-2-on-gmp-1_1.0-2"
[ "$(cat "$tmp/out")" = "$want" ] || fail "install folders: $(cat "$tmp/out")"
grep -q "libpng1.6 1:1.0-2 could not be fetched, trying the version before it" "$tmp/err" ||
    fail "no message for the missing version: $(cat "$tmp/err")"
for lib in libpng1.6-1_1.0-1/lib/libpng16.a gmp-1_1.0-2/lib/libgmp.a mpfr4-1_1.0-2-on-gmp-1_1.0-2/lib/libmpfr.a; do
    [ -f "$tmp/deps/$lib" ] || fail "not installed: $lib"
done
# Only GMP's build system is made anew; MPFR is built on the GMP beside it.
[ "$(grep -c '^autoreconf' "$tmp/log")" = 1 ] || fail "autoreconf runs: $(grep -c '^autoreconf' "$tmp/log")"
grep -q -- "^configure --host=x86_64-w64-mingw32 --prefix=$tmp/deps/mpfr4-.* --with-gmp=$tmp/deps/gmp-1_1.0-2$" \
    "$tmp/log" || fail "MPFR's configure: $(grep '^configure' "$tmp/log")"

# The private entries: every binary entry again as a source one, options and keys kept.
private=$tmp/deps/apt/etc
grep -qxF "deb-src [signed-by=/usr/share/keyrings/k.gpg] http://archive.example/debian bookworm main" \
    "$private/sources.list" || fail "one-line entry: $(cat "$private/sources.list")"
[ "$(grep -c . "$private/sources.list")" = 1 ] || fail "other lines taken: $(cat "$private/sources.list")"
[ "$(grep -c '^Types: deb-src$' "$private"/sources.list.d/*.sources)" = 2 ] &&
    ! grep -q '^Types: deb$' "$private"/sources.list.d/*.sources &&
    grep -q '^Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg$' "$private"/sources.list.d/*.sources ||
    fail "deb822 entries: $(cat "$private"/sources.list.d/*.sources)"
# Every apt call on the private configuration, lists and cache only.
while read -r call; do
    for opt in "Dir::Etc::SourceList=$private/sources.list" "Dir::Etc::SourceParts=$private/sources.list.d" \
               "Dir::State::Lists=$tmp/deps/apt/lists" "Dir::Cache=$tmp/deps/apt/cache"; do
        case "$call" in *"-o $opt "*) ;; *) fail "apt call without $opt: $call" ;; esac
    done
done < <(grep '^apt-' "$tmp/log")
[ "$(grep -c '^apt-get .* update$' "$tmp/log")" = 1 ] || fail "source lists fetched $(grep -c ' update$' "$tmp/log") times"
[ ! -e "$tmp/deps/src/libpng1.6" ] && [ ! -e "$tmp/deps/gmp-1_1.0-2.tmp" ] || fail "build leftovers: $(ls "$tmp/deps" "$tmp/deps/src")"

# A second run fetches and builds nothing and gives the same folders.
: >"$tmp/log"
deps || fail "second run exited $?: $(cat "$tmp/err")"
[ "$(cat "$tmp/out")" = "$want" ] || fail "second run's folders: $(cat "$tmp/out")"
[ ! -s "$tmp/log" ] || fail "the second run worked: $(cat "$tmp/log")"

# No version of GMP on the mirror: a message that names it, and nothing of MPFR built.
rm -rf "$tmp/deps"
printf 'gmp=1:1.0-2\ngmp=1:1.0-1\n' >"$tmp/absent"
deps
code=$?
[ "$code" = 1 ] || fail "without GMP the script exited $code"
grep -q "^win32-deps.sh: gmp: no version of the source package could be fetched: 1:1.0-2 1:1.0-1$" "$tmp/err" ||
    fail "message without GMP: $(cat "$tmp/err")"
[ ! -s "$tmp/out" ] && ! ls "$tmp/deps" | grep -q mpfr4 || fail "went on without GMP: $(cat "$tmp/out")"

# A failed build names the package and its log, and keeps no install folder.
rm -rf "$tmp/deps"
: >"$tmp/absent"
deps FAIL_CONFIGURE=1
code=$?
[ "$code" = 1 ] || fail "a failed build exited $code"
grep -q "^win32-deps.sh: libpng1.6: the build for x86_64-w64-mingw32 failed (see $tmp/deps/src/libpng1.6.log)$" \
    "$tmp/err" || fail "build failure message: $(cat "$tmp/err")"
grep -q "C compiler cannot create executables" "$tmp/err" || fail "the log's end is not shown: $(cat "$tmp/err")"
! ls "$tmp/deps" | grep -q '^libpng1.6-' || fail "a failed build left $(ls "$tmp/deps")"

# No archive in the system's configuration.
rm -rf "$tmp/deps" "$tmp/etc"/sources.list.d/* && : >"$tmp/etc/sources.list"
deps
[ $? = 1 ] && grep -q "no Debian archive found in $tmp/etc/sources.list" "$tmp/err" ||
    fail "without archives: $(cat "$tmp/err")"

if [ $failures -eq 0 ]; then echo "win32-deps: all passed"; fi
exit $((failures > 0))
