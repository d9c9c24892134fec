#!/usr/bin/env bash
# orbelin-render against a file system that refuses: a full disk, a read-only folder,
# a folder it may not write as an ordinary user. Each run must fail with exit code 2 and
# one clear line, leave no file (not even a temporary one) and keep an older file whole.
# Needs root for the mounts; exits 77 (skipped) where mounting is not allowed.
set -uo pipefail
render=$1
tmp=$(mktemp -d)
mnt=$tmp/mnt
mkdir -p "$mnt"
cleanup() { umount "$mnt" 2>/dev/null; rm -rf "$tmp"; }
trap cleanup EXIT
if ! mount -t tmpfs -o size=64k tmpfs "$mnt" 2>/dev/null; then
    echo "SKIP: cannot mount a tmpfs here"
    exit 77
fi
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# expect_refusal DIR WHAT MESSAGE [runner...]: render into DIR, which must refuse.
expect_refusal() {
    local dir=$1 what=$2 message=$3
    shift 3
    "$@" "$render" --mode mandelbrot --size 800x600 -o "$dir/out.png" 2>"$tmp/err.txt" >/dev/null
    local code=$?
    [ "$code" = 2 ] || fail "$what: exited $code"
    [ "$(wc -l <"$tmp/err.txt")" = 1 ] || fail "$what: stderr was: $(cat "$tmp/err.txt")"
    grep -q "$message" "$tmp/err.txt" || fail "$what: no '$message' in: $(cat "$tmp/err.txt")"
    grep -q "out.png" "$tmp/err.txt" || fail "$what: the message names no file: $(cat "$tmp/err.txt")"
}
only_old_file_left() {
    local what=$1
    local left
    left=$(find "$mnt" -mindepth 1 ! -name old.png ! -name filler | wc -l)
    [ "$left" = 0 ] || fail "$what: left $(find "$mnt" -mindepth 1)"
}

# Full disk: the encoded image does not fit, the disk is left as it was.
head -c 40000 /dev/zero >"$mnt/filler"
expect_refusal "$mnt" "full disk" "No space left on device"
only_old_file_left "full disk"

# A full disk must not destroy an existing picture of the same name.
rm -f "$mnt/filler"
"$render" --size 16x16 -o "$mnt/old.png" 2>/dev/null || fail "small render onto the tmpfs"
cp "$mnt/old.png" "$tmp/old.copy"
head -c 50000 /dev/zero >"$mnt/filler" 2>/dev/null
"$render" --mode mandelbrot --size 800x600 -o "$mnt/old.png" 2>"$tmp/err.txt" >/dev/null
[ $? = 2 ] || fail "overwrite on a full disk: wrong exit code"
cmp -s "$mnt/old.png" "$tmp/old.copy" || fail "overwrite on a full disk damaged the older file"
only_old_file_left "overwrite on a full disk"
rm -f "$mnt/filler" "$mnt/old.png"

# Read-only folder.
mount -o remount,ro "$mnt"
expect_refusal "$mnt" "read-only folder" "Read-only file system"
only_old_file_left "read-only folder"
mount -o remount,rw "$mnt"

# A folder the user may not write to.
chmod 755 "$tmp" "$mnt"
if command -v setpriv >/dev/null; then
    expect_refusal "$mnt" "unprivileged user" "Permission denied" \
        setpriv --reuid=65534 --regid=65534 --clear-groups
    only_old_file_left "unprivileged user"
fi

if [ "$failures" -ne 0 ]; then
    echo "$failures failure(s)"
    exit 1
fi
echo "file-system failures: all held"
