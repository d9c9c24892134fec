#!/usr/bin/env bash
# orbelin-render's -o at every kind of name: a device or FIFO is written straight and stays what
# it was, a regular file is replaced with its mode and owner kept, a symbolic link is written
# through. Each case runs the whole-frame writer and the banded one, and leaves no temporary.
# Device nodes are made with mknod in the scratch folder (the kernel's null and full devices);
# no system device is touched.
set -uo pipefail
render=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
is_png() { [ "$(head -c 8 "$1" 2>/dev/null | od -An -tx1 | tr -d ' \n')" = 89504e470d0a1a0a ]; }
# The type, mode and owner of a name itself (not of a link's target).
node() { stat -c '%F %a %u:%g' "$1" 2>/dev/null; }
if ! mknod "$tmp/probe" c 1 3 2>/dev/null; then
    echo "SKIP: cannot make device nodes here"
    exit 77
fi
rm -f "$tmp/probe"
long=$(printf 'x%.0s' $(seq 250)).png

# name | -o | exit code | what stderr must hold (exit 2) | the folder's entries afterwards
cases=(
    "null device|null|0||null"
    "full device|full|2|full: No space left on device|full"
    "fifo|pipe|0||got pipe"
    "standard output|out|0||got out"
    "symbolic link|link|0||link real"
    "dangling link|link|0||link made.png"
    "relative link in a folder|sub/link|0||sub"
    "link loop|a|2|a: Too many levels of symbolic links|a b"
    "hard link|a|0||a b"
    "private file of another user|p.png|0||p.png"
    "long name|$long|0||$long"
    "directory|d.png|2|d.png: Is a directory|d.png"
)

setup() {
    case $1 in
    "null device") mknod null c 1 3 && chmod 620 null ;;
    "full device") mknod full c 1 7 && chmod 640 full ;;
    fifo)
        mkfifo -m 640 pipe
        # The reader that a FIFO needs; bounded, in case the writer never comes.
        timeout 60 cat pipe >got &
        ;;
    "symbolic link") echo old >real && ln -s real link ;;
    "standard output") ln -s /proc/self/fd/1 out ;;  # what /dev/stdout is, in the scratch folder
    "dangling link") ln -s made.png link ;;
    "relative link in a folder") mkdir sub && echo old >sub/real && ln -s real sub/link ;;
    "link loop") ln -s a b && ln -s b a ;;
    "hard link") echo old >a && ln a b ;;
    "private file of another user") echo old >p.png && chmod 600 p.png && chown 65534:65534 p.png ;;
    "directory") mkdir d.png ;;
    esac
}

check() {
    case $1 in
    "null device") [ "$(node null)" = "character special file 620 0:0" ] || fail "$2: null became $(node null)" ;;
    "full device") [ "$(node full)" = "character special file 640 0:0" ] || fail "$2: full became $(node full)" ;;
    fifo)
        wait
        [ "$(node pipe)" = "fifo 640 0:0" ] || fail "$2: the FIFO became $(node pipe)"
        is_png got || fail "$2: the reader got no PNG"
        ;;
    "standard output")
        is_png got || fail "$2: standard output got no PNG"
        [ "$(readlink out)" = /proc/self/fd/1 ] || fail "$2: the link became $(node out)"
        ;;
    "symbolic link")
        [ "$(readlink link)" = real ] || fail "$2: the link became $(node link)"
        is_png real || fail "$2: the target holds no PNG"
        ;;
    "dangling link")
        [ "$(readlink link)" = made.png ] || fail "$2: the link became $(node link)"
        is_png made.png || fail "$2: the link's target was not made"
        ;;
    "relative link in a folder")
        [ "$(ls -A sub | tr '\n' ' ')" = "link real " ] || fail "$2: sub holds $(ls -A sub)"
        is_png sub/real || fail "$2: the target holds no PNG"
        ;;
    "link loop") [ "$(readlink a)" = b ] || fail "$2: the loop changed" ;;
    "hard link")
        is_png a || fail "$2: a holds no PNG"
        # The documented rule: the name gets a new file, the other link keeps the old one.
        [ "$(cat b)" = old ] || fail "$2: the other link changed"
        ;;
    "private file of another user")
        [ "$(node p.png)" = "regular file 600 65534:65534" ] || fail "$2: became $(node p.png)"
        is_png p.png || fail "$2: holds no PNG"
        ;;
    "long name") is_png "$long" || fail "$2: no PNG under the long name" ;;
    "directory") [ -d d.png ] || fail "$2: the directory went" ;;
    esac
}

for row in "${cases[@]}"; do
    IFS='|' read -r name target code says entries <<<"$row"
    for writer in whole banded; do
        what="$name ($writer)"
        extra=()
        [ $writer = banded ] && extra=(--band-rows 7)
        dir=$tmp/case && rm -rf "$dir" && mkdir "$dir" && cd "$dir" || exit 1
        setup "$name"
        if [ "$name" = "standard output" ]; then
            "$render" --size 32x24 "${extra[@]}" -o "$target" 2>"$tmp/err.txt" | cat >got
            rc=${PIPESTATUS[0]}
        else
            "$render" --size 32x24 "${extra[@]}" -o "$target" 2>"$tmp/err.txt" >/dev/null
            rc=$?
        fi
        [ "$rc" = "$code" ] || fail "$what: exited $rc: $(cat "$tmp/err.txt")"
        if [ "$code" = 2 ]; then
            [ "$(wc -l <"$tmp/err.txt")" = 1 ] || fail "$what: stderr was: $(cat "$tmp/err.txt")"
            grep -qF "$says" "$tmp/err.txt" || fail "$what: no '$says' in: $(cat "$tmp/err.txt")"
        fi
        left=$(ls -A | sort | tr '\n' ' ')
        [ "$left" = "$entries " ] || fail "$what: the folder holds $left"
        check "$name" "$what"
        cd "$tmp" || exit 1
    done
done

if [ "$failures" -ne 0 ]; then
    echo "$failures failure(s)"
    exit 1
fi
echo "output targets: all held"
