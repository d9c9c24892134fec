#!/usr/bin/env bash
# One zoom sequence rendered over several machines with GNU parallel over ssh, in three steps:
#   1. here: the first frame, and the deep reference orbit saved once (when the sequence has
#      deep frames), so that no host builds it again;
#   2. on the hosts: ranges of the other frames, each job in the host's own working folder, the
#      reference and the input files sent with --basefile, the frames returned with --return;
#      a job whose host fails is done again on another one (--retries);
#   3. here: the frames put in place and, with --video, joined into the video once
#      (orbelin-render --video-from; for keyframes --assemble), the file that one local run writes.
#
# Usage: spread-render.sh [OPTIONS] -- SEQUENCE...
#   SEQUENCE is what one local run of orbelin-render takes: the view, --frames K --zoom-to Z, and
#   -o PATTERN for the frames and/or --video FILE (with --codec, --fps, --crf) for the video.
# Options:
#   -S, --sshlogin LOGINS  parallel's --sshlogin: [N/][user@]host[:port], comma-separated, repeatable
#   --sshloginfile FILE    parallel's --sshloginfile
#   --ssh COMMAND          the ssh command (default: ssh)
#   --remote-render CMD    orbelin-render on the hosts (default: orbelin-render on their PATH)
#   --render PATH          orbelin-render here (default: on PATH, else this repository's build/)
#   --chunk N              frames a job (default 10)
#   --jobs N               jobs at once on each host (default 1; each render uses every processor)
#   --retries N            tries of a job, on hosts where it has not failed (default 3)
#   --kind KIND            what the jobs render: frames (the default), or keyframes for a
#                          --keyframes sequence (its keyframes on the hosts, the video assembled
#                          here; --keyframes-dir DIR keeps them, in place of -o)
set -euo pipefail
me=spread-render.sh
die() {
    echo "$me: $*" >&2
    exit 2
}

logins=()
ssh_command=ssh
remote_render=orbelin-render
render=
chunk=10
jobs=1
retries=3
kind=frames
while [ $# -gt 0 ]; do
    case "$1" in
    --) shift && break ;;
    -h | --help) sed -n '2,/^set -euo/{/^set -euo/d;s/^# \{0,1\}//;p}' "$0" && exit 0 ;;
    -S | --sshlogin) [ $# -ge 2 ] || die "$1 needs a value"; logins+=(--sshlogin "$2"); shift 2 ;;
    --sshloginfile) [ $# -ge 2 ] || die "$1 needs a value"; logins+=(--sshloginfile "$2"); shift 2 ;;
    --ssh) [ $# -ge 2 ] || die "$1 needs a value"; ssh_command=$2; shift 2 ;;
    --remote-render) [ $# -ge 2 ] || die "$1 needs a value"; remote_render=$2; shift 2 ;;
    --render) [ $# -ge 2 ] || die "$1 needs a value"; render=$2; shift 2 ;;
    --chunk | --jobs | --retries)
        if [ $# -lt 2 ] || ! [[ $2 =~ ^[1-9][0-9]{0,5}$ ]]; then die "$1 needs a whole number from 1"; fi
        declare "${1#--}=$2"
        shift 2
        ;;
    --kind) [ $# -ge 2 ] || die "$1 needs a value"; kind=$2; shift 2 ;;
    *) die "unknown option '$1' (the sequence's options go after --)" ;;
    esac
done
[ ${#logins[@]} -gt 0 ] || die "no hosts: give --sshlogin or --sshloginfile"
[ $# -gt 0 ] || die "no sequence: give orbelin-render's options after --"
for tool in parallel rsync tar; do
    command -v "$tool" >/dev/null || die "$tool is not installed (Debian: apt-get install parallel rsync)"
done
if [ -z "$render" ]; then
    render=$(command -v orbelin-render || true)
    here=$(cd "$(dirname "$0")/.." && pwd)/build/orbelin-render
    [ -n "$render" ] || { [ -x "$here" ] && render=$here; } || die "orbelin-render is not on PATH: give --render"
fi

# What a job renders, as options of orbelin-render: the sequence's count and range options, the
# job's output into its folder, the names it gets there, the option that names where the user
# keeps them, and the assembly of the video from a folder of them.
case "$kind" in
frames)
    count_option=--frames
    range_option=--frame-range
    part_output() { printf '%s\n' -o "$1/f_%09d.png"; }  # the options that put a job's frames in folder $1
    part_pattern=f_%09d.png                              # the names they get there
    keep_option=-o                                       # takes the user's pattern for them
    keep_pattern() { printf '%s' "$1"; }
    # The frames of the sequence, first to last (the count here).
    last_part() { echo $((count - 1)); }
    assembly() { printf '%s\n' "$range_option" "$first:$last" --video-from "$1/$part_pattern"; }
    ;;
keyframes)
    count_option=--frames
    range_option=--keyframe-range
    part_output() { printf '%s\n' --keyframes-dir "$1"; }
    part_pattern=keyframe_%05d.exr
    keep_option=--keyframes-dir
    keep_pattern() { printf '%s' "$1/$part_pattern"; }
    # The last keyframe, from the line orbelin-render refuses a range past it with: the plan is
    # its own, so it is asked rather than worked out again here.
    last_part() {
        local said
        said=$("$render" "${seq_args[@]}" --keyframes-dir . "$range_option" 0:2147483647 2>&1 >/dev/null)
        [[ $said =~ goes\ past\ the\ last\ keyframe,\ ([0-9]+)$ ]] || { printf '%s\n' "$said" >&2; return 2; }
        echo "${BASH_REMATCH[1]}"
    }
    assembly() { printf '%s\n' --keyframes-dir "$1" --assemble; }
    ;;
*) die "--kind $kind: expected frames or keyframes" ;;
esac

# Every name this run gives a file on a host holds the run's own id: two runs into one account
# of a host keep apart.
run=$(hostname 2>/dev/null | tr -cd 'A-Za-z0-9-' | cut -c1-20)-$$-$RANDOM
run=orbelin-${run#-}
ref_name=$run.orb
# The sequence's options, sorted into those every run takes, the outputs and the video's own.
seq_args=()
pattern=
video=
video_args=()
count=
range=
reference=
inputs=()  # local file | the name the staged copy goes by
take() {   # NAME VALUE: one option with its value, from "--name value" or "--name=value"
    case "$1" in
    "$keep_option")
        [ "$2" != - ] || die "-o -: the frames come back as files; give a pattern"
        pattern=$(keep_pattern "$2")
        ;;
    -o | --keyframes-dir) die "$1 goes with --kind $([ "$1" = -o ] && echo frames || echo keyframes)" ;;
    --video) video=$2 ;;
    --codec | --fps | --crf) video_args+=("$1" "$2") ;;
    "$count_option") count=$2; seq_args+=("$1" "$2") ;;
    "$range_option") range=$2 ;;
    --reference) reference=$2 ;;
    --save-reference | --save-view | --video-from) die "$1: this script makes and removes its own files; run $1 alone" ;;
    --from-png | --from-view | --from-log)
        # The hosts get a copy; a trailing :N is a line of the file, as orbelin-render reads it.
        local file=$2 line=
        if [[ $file =~ ^(.*)(:[0-9]+)$ ]] && [ -f "${BASH_REMATCH[1]}" ]; then
            file=${BASH_REMATCH[1]} line=${BASH_REMATCH[2]}
        fi
        [ -f "$file" ] || die "$1: cannot read $file"
        inputs+=("$file|$run-input${#inputs[@]}-$(basename "$file")")
        seq_args+=("$1" "${inputs[-1]#*|}$line")
        ;;
    esac
}
while [ $# -gt 0 ]; do
    case "$1" in
    -o | --keyframes-dir | --video | --codec | --fps | --crf | "$count_option" | "$range_option" | --reference | \
        --save-reference | --save-view | --video-from | --from-png | --from-view | --from-log)
        [ $# -ge 2 ] || die "option $1 needs a value"
        take "$1" "$2"
        shift 2
        ;;
    --*=*)
        name=${1%%=*}
        case "$name" in
        --keyframes-dir | --video | --codec | --fps | --crf | "$count_option" | "$range_option" | --reference | \
            --save-reference | --save-view | --video-from | --from-png | --from-view | --from-log) take "$name" "${1#*=}" ;;
        *) seq_args+=("$1") ;;
        esac
        shift
        ;;
    *) seq_args+=("$1") && shift ;;
    esac
done
[ -n "$count" ] || die "$count_option K --zoom-to Z: a sequence is spread, not a single frame"
[[ $count =~ ^[1-9][0-9]*$ ]] || die "$count_option $count: expected a whole number from 1"
[ -n "$pattern" ] || [ -n "$video" ] || die "give $keep_option for the ${kind}, --video FILE, or both"
keyed=0
for a in "${seq_args[@]}"; do [ "$a" != --keyframes ] || keyed=1; done
[ "$kind" = keyframes ] || [ $keyed = 0 ] || die "--keyframes: spread its keyframes with --kind keyframes"
[ "$kind" = frames ] || [ $keyed = 1 ] || die "--kind keyframes: the sequence needs --keyframes"
[ "$kind" = frames ] || [ -z "$range" ] || die "$range_option: the script renders every keyframe; give none"
[ -n "$video" ] || [ ${#video_args[@]} -eq 0 ] || die "--codec, --fps and --crf go with --video"
if [ -n "$pattern" ]; then
    # The pattern's %0Nd is its only %: the number goes in without printf reading the rest.
    [[ $pattern =~ ^([^%]*)%0([1-9])d([^%]*)$ ]] || die "-o '$pattern' must hold exactly one %0Nd (N from 1 to 9) and no other '%'"
    pattern_head=${BASH_REMATCH[1]} pattern_digits=${BASH_REMATCH[2]} pattern_tail=${BASH_REMATCH[3]}
fi
start=$PWD
absolute() { case "$1" in /*) printf '%s' "$1" ;; *) printf '%s/%s' "$start" "$1" ;; esac; }

# Everything is made in a folder beside the result, so the frames and the video are renamed into
# place, and the folder goes whatever happens.
out_dir=$(dirname "${pattern:-$video}")
[ -d "$out_dir" ] || die "cannot write into $out_dir: no such folder"
staging=$(mktemp -d "$(absolute "$out_dir")/.orbelin-spread-XXXXXX") || die "cannot write into $out_dir"
trap 'rm -rf "$staging"' EXIT
for entry in ${inputs[@]+"${inputs[@]}"}; do cp -- "${entry%%|*}" "$staging/${entry#*|}"; done
basefiles=()
for entry in ${inputs[@]+"${inputs[@]}"}; do basefiles+=(--basefile "${entry#*|}"); done

# 1. Here: the first frame, which checks the sequence's options too, with the reference saved
# (or the given one loaded); a sequence without deep frames has none.
mkdir "$staging/local"
ref_args=()
if [ -n "$reference" ]; then
    cp -- "$reference" "$staging/$ref_name" || die "--reference: cannot read $reference"
    ref_args=(--reference "$ref_name")
else
    ref_args=(--save-reference "$ref_name")
fi
cd "$staging"
# What to render: every part of the sequence, or the range given (asked here, where the staged
# input files are).
first=0
last=$(last_part) || exit 2
if [ -n "$range" ]; then
    [[ $range =~ ^([0-9]+):([0-9]+)$ ]] || die "$range_option $range: expected A:B"
    first=$((10#${BASH_REMATCH[1]})) last=$((10#${BASH_REMATCH[2]}))
fi
mapfile -t local_output < <(part_output local)
if ! "$render" "${seq_args[@]}" "$range_option" "$first:$first" "${ref_args[@]}" "${local_output[@]}" 2>local.err; then
    if [ -z "$reference" ] && grep -q "no frame of this render is deep" local.err; then
        ref_args=()
        "$render" "${seq_args[@]}" "$range_option" "$first:$first" "${local_output[@]}" 2>local.err ||
            { cat local.err >&2; exit 2; }
    else
        cat local.err >&2
        exit 2
    fi
fi
cat local.err >&2
if [ ${#ref_args[@]} -gt 0 ]; then
    ref_args=(--reference "$ref_name")
    basefiles+=(--basefile "$ref_name")
fi
# The video's options and ffmpeg, tried on that frame now rather than after the whole render.
probe=probe-$(basename "$video")
# (A keyframe video is assembled from every keyframe only: its options are checked at the end.)
if [ -n "$video" ] && [ "$kind" = frames ]; then
    "$render" "${seq_args[@]}" "${video_args[@]}" "$range_option" "$first:$first" \
        --video-from "local/$part_pattern" --video "$probe" 2>probe.err || { cat probe.err >&2; exit 2; }
    rm -f "$probe"
fi

# 2. The hosts: the same program everywhere, or the frames could differ.
quote() { printf "'%s' " "${@//\'/\'\\\'\'}"; }
parallel_args=(--will-cite --ssh "$ssh_command" "${logins[@]}")
want=$("$render" --version)
if ! versions=$(parallel "${parallel_args[@]}" --nonall --tag "$(quote "$remote_render") --version" 2>&1); then
    die "a host cannot run $remote_render: $(printf '%s' "$versions" | tr '\n' ' ')"
fi
while IFS=$'\t' read -r host version; do
    [ "$version" = "$want" ] || die "$host runs $version, this machine $want: install the same build everywhere"
done <<<"$versions"

if [ "$first" -lt "$last" ]; then
    part="$run-part{#}"
    mapfile -t job_output < <(part_output "$part")
    job="mkdir -p $part && $(quote "$remote_render" "${seq_args[@]}" ${ref_args[@]+"${ref_args[@]}"} "${job_output[@]}")"
    job+="$range_option {} && tar -cf $part.tar $part && rm -rf $part"
    for ((a = first + 1; a <= last; a += chunk)); do
        echo "$a:$((a + chunk - 1 < last ? a + chunk - 1 : last))"
    done | parallel "${parallel_args[@]}" -j "$jobs" --retries "$retries" ${basefiles[@]+"${basefiles[@]}"} \
        --return "$part.tar" --cleanup "$job" ||
        die "some frames could not be rendered on any host (parallel's exit code $?)"
    for t in "$run"-part*.tar; do tar -xf "$t" && rm -f "$t"; done
fi

# 3. Here: every frame in one folder, then the video joined from them.
mkdir frames
find local "$run"-part* -maxdepth 1 -type f -exec mv -f -t frames -- {} + 2>/dev/null || true
for ((k = first; k <= last; k++)); do
    # shellcheck disable=SC2059  # the pattern is ours: one %09d
    [ -f "frames/$(printf "$part_pattern" "$k")" ] || die "${kind%s} $k did not come back from the hosts"
done
if [ -n "$video" ]; then
    mapfile -t assemble_args < <(assembly frames)
    "$render" "${seq_args[@]}" "${video_args[@]}" "${assemble_args[@]}" --video "$(absolute "$video")" || exit 2
fi
if [ -n "$pattern" ]; then
    for ((k = first; k <= last; k++)); do
        # shellcheck disable=SC2059
        mv -f -- "frames/$(printf "$part_pattern" "$k")" \
            "$(absolute "$pattern_head$(printf "%0${pattern_digits}d" "$k")$pattern_tail")"
    done
fi
echo "$me: $kind $first-$last done${pattern:+ as $pattern}${video:+, joined into $video}" >&2
