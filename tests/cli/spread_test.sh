#!/usr/bin/env bash
# scripts/spread-render.sh over three ssh "hosts" on this machine: three sshd on 127.0.0.1, each
# with its own working folder (its ForceCommand starts every session there) and keys, config and
# host keys in the scratch folder, nothing of the system's ssh configuration used or changed.
# A deep sequence spread over them gives the frames and the FFV1 video of one local run, byte
# for byte, each host loading the one reference, and so does its keyframe video (keyframes on
# the hosts, assembled here); with one host's sshd and sessions killed while its first job runs,
# --retries has another host do that job and the result is the same again, for each kind.
# A sequence without deep frames, a host that cannot be reached and a bad option are checked too.
# Usage: spread_test.sh RENDER SOURCE_DIR       (77: skipped, sshd cannot run here)
set -uo pipefail
render=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
spread=$(cd "$2" && pwd)/scripts/spread-render.sh
tmp=$(mktemp -d)
pids=()
# Every process of a tree, its root first: an sshd and the sessions it forked.
tree() {
    echo "$1"
    local child
    for child in $(ps -o pid= --ppid "$1" 2>/dev/null); do tree "$child"; done
}
stop_host() { # kills host N's sshd with every session and job under it
    local p
    [ -n "${pids[$1]:-}" ] || return 0
    # sshd is this shell's child: until it is waited for, its number is nobody else's.
    p=$(tree "${pids[$1]}")
    # shellcheck disable=SC2086
    [ -z "$p" ] || kill -KILL $p 2>/dev/null
    wait "${pids[$1]}" 2>/dev/null
    unset "pids[$1]"
}
cleanup() {
    for i in "${!pids[@]}"; do stop_host "$i"; done
    rm -rf "$tmp"
}
trap cleanup EXIT
failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}
skip() {
    echo "SKIP: $*"
    exit 77
}
for tool in parallel rsync ssh ssh-keygen ffmpeg; do
    command -v "$tool" >/dev/null || {
        echo "FAIL: $tool is not installed (bash scripts/deps.sh test)"
        exit 1
    }
done
sshd=$(command -v sshd || echo /usr/sbin/sshd)
[ -x "$sshd" ] || skip "no sshd (Debian's openssh-server)"
cd "$tmp" || exit 1

# Keys: the client's, and the hosts' one host key.
ssh-keygen -q -t ed25519 -N '' -f key -C spread-test && ssh-keygen -q -t ed25519 -N '' -f host_key || exit 1
cp key.pub authorized_keys
user=$(id -un)
# sshd wants its privilege separation folder, /run/sshd; where the system has none, this test's
# sshd see a /run of the scratch folder in a mount namespace of their own.
mkdir -p run/sshd && chmod 755 run run/sshd
start_sshd() { # CONFIG LOG: runs sshd in the foreground (so $! is sshd itself)
    if [ -d /run/sshd ]; then
        exec "$sshd" -D -f "$1" -E "$2"
    fi
    exec unshare --mount --propagation private sh -c 'mount --bind "$1" /run && exec "$2" -D -f "$3" -E "$4"' - \
        "$tmp/run" "$sshd" "$1" "$2"
}
ssh_command="ssh -F none -o UserKnownHostsFile=$tmp/known_hosts -o StrictHostKeyChecking=no -o BatchMode=yes -o LogLevel=ERROR -o ConnectTimeout=5 -i $tmp/key"
ports=()
# High ports picked at random; a taken one is tried again with others.
for i in 0 1 2; do
    mkdir "host$i"
    for _ in 1 2 3 4 5; do
        port=$((20000 + (RANDOM * 32768 + RANDOM) % 40000))
        cat >"sshd$i.conf" <<EOF
Port $port
ListenAddress 127.0.0.1
HostKey $tmp/host_key
AuthorizedKeysFile $tmp/authorized_keys
PidFile $tmp/sshd$i.pid
UsePAM no
StrictModes no
PasswordAuthentication no
KbdInteractiveAuthentication no
PermitRootLogin prohibit-password
AllowUsers $user
ForceCommand cd $tmp/host$i && exec /bin/sh -c "\$SSH_ORIGINAL_COMMAND"
EOF
        (start_sshd "sshd$i.conf" "sshd$i.log") &
        pids[i]=$!
        up=0
        for _ in $(seq 50); do
            if $ssh_command -p "$port" "$user@127.0.0.1" true 2>/dev/null; then
                up=1
                break
            fi
            kill -0 "${pids[i]}" 2>/dev/null || break
            sleep 0.1
        done
        [ $up = 1 ] && break
        stop_host "$i"
    done
    [ "${pids[i]:-}" ] || skip "sshd does not start here: $(tail -n 3 "sshd$i.log" 2>/dev/null | tr '\n' ' ')"
    ports[i]=$port
done
logins=()
for i in 0 1 2; do logins+=(-S "1/$user@127.0.0.1:${ports[i]}"); done

# What runs on the hosts: the build, noting which host (its folder) ran what; slowed down while
# the file "slow" exists, so that a host can be killed in the middle of its job.
cat >remote-render <<EOF
#!/bin/sh
echo "\$(basename "\$PWD") \$*" >>"$tmp/jobs.log"
[ ! -e "$tmp/slow" ] || sleep 1
exec "$render" "\$@"
EOF
chmod +x remote-render
spread_run() { # OUT-FOLDER SEQUENCE...: the script over the hosts of "logins", jobs.log made anew
    : >jobs.log
    local out=$1
    shift
    rm -rf "$out" && mkdir "$out"
    bash "$spread" --ssh "$ssh_command" "${logins[@]}" --render "$render" --remote-render "$tmp/remote-render" \
        --chunk "${chunk:-3}" --retries 3 --kind "${kind:-frames}" -- "$@" >"$out.log" 2>&1
}
# same LOCAL SPREAD WHAT: the two folders hold the same files, byte for byte.
same() {
    local f
    [ "$(ls "$1")" = "$(ls "$2")" ] || fail "$3: files differ: $(ls "$1" | tr '\n' ' ') / $(ls "$2" | tr '\n' ' ')"
    for f in "$1"/*; do cmp -s "$f" "$2/${f##*/}" || fail "$3: ${f##*/} differs from the local run's"; done
}
hosts_clean() { # WHAT HOST...: nothing left in these hosts' folders
    local what=$1 i
    shift
    for i in "$@"; do [ -z "$(ls -A "host$i")" ] || fail "$what: host$i kept $(ls -A "host$i" | tr '\n' ' ')"; done
}

# A deep sequence, rendered once here as frames and as the lossless video.
seq=(--mode mandelbrot --center -1.7433419053321,0.0000907687489 --size 64x36 --max-iter 3000 --frames 24 --zoom-to 1e30)
mkdir local
"$render" "${seq[@]}" -o 'local/f_%03d.png' 2>/dev/null || fail "the local frames"
"$render" "${seq[@]}" --video local/zoom.mkv 2>/dev/null || fail "the local video"
grep -q . <<<"$("$render" "${seq[@]}" --frame-range 23:23 -o x_%03d.png 2>&1 | grep 'deep reference')" ||
    fail "the test sequence has no deep frames"
rm -f x_*.png

spread_run spread "${seq[@]}" -o 'spread/f_%03d.png' --video spread/zoom.mkv || fail "spread run: $(cat spread.log)"
same local spread "spread run"
jobs=$(grep -c -- '--frame-range' jobs.log)
[ "$jobs" = 8 ] || fail "spread run: $jobs jobs for frames 1-23 in threes: $(cat jobs.log)"
for i in 0 1 2; do grep -q "^host$i .*--frame-range" jobs.log || fail "spread run: host$i rendered nothing"; done
grep -- '--frame-range' jobs.log | grep -Eqv -- '--reference orbelin-[A-Za-z0-9-]+\.orb ' && fail "spread run: a host built its own reference"
hosts_clean "spread run" 0 1 2
[ -z "$(ls -A spread | grep -v '^f_...\.png$' | grep -v '^zoom.mkv$')" ] || fail "spread run left $(ls -A spread)"

# The same keyframe video (with its keyframes kept) over the three hosts: the keyframes in
# ranges there, the video assembled here, byte for byte one local run's.
kseq=(--mode mandelbrot --center -1.7433419053321,0.0000907687489 --size 64x36 --max-iter 3000 --frames 24
    --zoom-to 1e30 --keyframes)
mkdir klocal klocal-keys
"$render" "${kseq[@]}" --video klocal/zoom.mkv 2>/dev/null || fail "the local keyframe video"
# Every keyframe, 0 to 103 here (a video of few frames skips some of them).
"$render" "${kseq[@]}" --keyframes-dir klocal-keys --keyframe-range 0:103 2>/dev/null || fail "the local keyframes"
rm -rf kspread-keys && mkdir kspread-keys
kind=keyframes chunk=12 spread_run kspread "${kseq[@]}" --keyframes-dir kspread-keys --video kspread/zoom.mkv ||
    fail "keyframe run: $(cat kspread.log)"
same klocal kspread "keyframe run"
same klocal-keys kspread-keys "keyframe run's keyframes"
jobs=$(grep -c -- '--keyframe-range' jobs.log)
[ "$jobs" = 9 ] || fail "keyframe run: $jobs jobs for keyframes 1-103 in twelves: $(cat jobs.log)"
for i in 0 1 2; do grep -q "^host$i .*--keyframe-range" jobs.log || fail "keyframe run: host$i rendered nothing"; done
grep -- '--keyframe-range' jobs.log | grep -Eqv -- '--reference orbelin-[A-Za-z0-9-]+\.orb ' &&
    fail "keyframe run: a host built its own reference"
hosts_clean "keyframe run" 0 1 2

# killed_run NAME HOST RANGE-OPTION SEQUENCE...: host HOST killed, sshd and sessions, while its
# first job runs (the job sleeps a second first); the others take "logins" on.
killed_run() {
    local name=$1 host=$2 range_option=$3 run victim
    shift 3
    touch slow
    spread_run "$name" "$@" &
    run=$!
    for _ in $(seq 300); do
        grep -q "^host$host .*$range_option" jobs.log 2>/dev/null && break
        sleep 0.05
    done
    victim=$(grep -m1 "^host$host .*$range_option" jobs.log | sed "s/.*$range_option \([0-9:]*\).*/\1/")
    [ -n "$victim" ] || fail "$name: host$host started no job"
    stop_host "$host"
    wait "$run" || fail "$name: $(cat "$name.log")"
    rm -f slow
    [ -n "$victim" ] && { grep -Eq "^host[^$host] .*$range_option $victim( |\$)" jobs.log || fail "$name: no other host redid $victim"; }
    [ "$(grep -c "^host$host .*$range_option" jobs.log)" = 1 ] || fail "$name: host$host ran jobs after it was killed"
    local keep=() i
    for i in 0 1 2; do [ "$i" = "$host" ] || [ -z "${pids[$i]:-}" ] || keep+=("$i"); done
    hosts_clean "$name" "${keep[@]}"  # the killed host keeps what it had when it died
    logins=()
    for i in "${keep[@]}"; do logins+=(-S "1/$user@127.0.0.1:${ports[i]}"); done
}
killed_run killed 1 --frame-range "${seq[@]}" -o 'killed/f_%03d.png' --video killed/zoom.mkv
same local killed "killed run"
kind=keyframes chunk=12 killed_run kkilled 2 --keyframe-range "${kseq[@]}" --video kkilled/zoom.mkv
same klocal kkilled "killed keyframe run"

# A sequence without deep frames: no reference, the frames of one local run all the same.
shallow=(--mode julia --size 48x27 --frames 7 --zoom-to 3)
mkdir shallow-local
"$render" "${shallow[@]}" -o 'shallow-local/j_%02d.png' 2>/dev/null || fail "the local shallow frames"
spread_run shallow "${shallow[@]}" -o 'shallow/j_%02d.png' || fail "shallow run: $(cat shallow.log)"
same shallow-local shallow "shallow run"
grep -q -- '--reference' jobs.log && fail "shallow run: a reference for a sequence without deep frames"
hosts_clean "shallow run" 0

# Refusals: exit code 2, the reason, nothing left in the output folder.
refused() { # WHAT MESSAGE: of the last run
    local code=$1 what=$2 message=$3
    [ "$code" = 2 ] || fail "$what: exited $code: $(cat bad.log)"
    grep -qF -- "$message" bad.log || fail "$what: no '$message' in: $(cat bad.log)"
    [ -z "$(ls -A bad)" ] || fail "$what: left $(ls -A bad)"
}
spread_run bad "${seq[@]}" --colouring stripes -o 'bad/f_%03d.png'
refused $? "a bad option" "invalid value for --colouring: 'stripes'"
kind=keyframes spread_run bad "${seq[@]}" --video bad/zoom.mkv
refused $? "keyframes of a sequence without --keyframes" "--kind keyframes: the sequence needs --keyframes"
spread_run bad "${kseq[@]}" --video bad/zoom.mkv
refused $? "a keyframe sequence spread as frames" "--keyframes: spread its keyframes with --kind keyframes"
logins+=(-S "$user@127.0.0.1:${ports[1]}")  # the killed host, no longer listening
spread_run bad "${seq[@]}" -o 'bad/f_%03d.png'
refused $? "a host that cannot be reached" "a host cannot run $tmp/remote-render"

if [ "$failures" -ne 0 ]; then
    echo "$failures failure(s)"
    exit 1
fi
echo "spread: all held"
