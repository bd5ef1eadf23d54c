#!/usr/bin/env bash
# Runs a command within limits, and confined where that is possible: every
# run of a program in a test, and every compile of a check.
#
#   bash run_bounded.sh [OPTION...] -- COMMAND ARGUMENT...
#
#   --file-mib N        cut each file it writes just past N MiB: its standard
#                       output and error among them, when they go to files
#   --memory MODE MIB   hold its memory to MIB: MODE "address-space" does it
#                       through the address space, "asan" through
#                       AddressSanitizer's own limit (its shadow memory needs a
#                       large address space), "none" not at all (Wine needs a
#                       large address space too)
#   --cpu-seconds N     stop it after N seconds of processor time
#   --start DIR         start it in DIR, made afresh
#   --in DIR            start it in DIR, as it is; confined, it may write there
#   --confine BWRAP     confine it with bubblewrap, at the path BWRAP
#   --scratch-mib N     the size of a confined command's /tmp and /dev/shm
#   --system-only       confined, it sees only the system's own folders, DIR
#                       of --start (which it may write) and those of --read
#   --read DIR          confined with --system-only, it sees DIR too
#   --hide DIR          confined, it does not see DIR, but for its own folder
#
# The wall clock, and a session of its own, are the caller's to give.
# Confined, a command sees the file system read-only, or only the folders
# named, with a fresh /tmp and /dev/shm; it has no network, no capabilities
# and no terminal; its processes are its own, and none of them outlives it.
# Without --start or --in it starts in /tmp then.
set -euo pipefail
file_mib=
memory=none
memory_mib=0
cpu_seconds=
start=
within=
confine=
scratch_mib=16
system_only=no
reads=()
hides=()
while (($# > 0)); do
    case $1 in
    --file-mib) file_mib=$2 && shift 2 ;;
    --memory) memory=$2 && memory_mib=$3 && shift 3 ;;
    --cpu-seconds) cpu_seconds=$2 && shift 2 ;;
    --start) start=$2 && shift 2 ;;
    --in) within=$2 && shift 2 ;;
    --confine) confine=$2 && shift 2 ;;
    --scratch-mib) scratch_mib=$2 && shift 2 ;;
    --system-only) system_only=yes && shift ;;
    --read) reads+=("$2") && shift 2 ;;
    --hide) hides+=("$2") && shift 2 ;;
    --) shift && break ;;
    *)
        echo "run_bounded.sh: unknown option $1" >&2
        exit 2
        ;;
    esac
done

# bash counts ulimit -f in blocks of 1024 bytes (512 in its POSIX mode): one
# block more than the limit shows that it was passed.
if [[ -n $file_mib ]]; then
    ulimit -f $((file_mib * 1024 + 1))
fi
if [[ -n $cpu_seconds ]]; then
    ulimit -t "$cpu_seconds"
fi
case $memory in
address-space) ulimit -v $((memory_mib * 1024)) ;;
asan)
    # A report is read in a log, not on a terminal: no colour, and no legend
    # of the shadow bytes.
    export ASAN_OPTIONS="hard_rss_limit_mb=$memory_mib:color=never:print_legend=0${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
    # Where undefined behaviour was, as well as what it was.
    export UBSAN_OPTIONS="print_stacktrace=1:color=never${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}"
    ;;
none) ;;
*)
    echo "run_bounded.sh: --memory takes address-space, asan or none, not $memory" >&2
    exit 2
    ;;
esac
if [[ -n $start ]]; then
    rm -rf "$start"
    mkdir -p "$start"
elif [[ -n $within ]]; then
    start=$within
fi

if [[ -z $confine ]]; then
    if [[ -n $start ]]; then
        cd "$start"
    fi
    exec "$@"
fi

view=()
if [[ $system_only == yes ]]; then
    # With a merged /usr most of these are links to folders in it.
    for folder in /usr /bin /sbin /lib /lib32 /lib64 /libx32; do
        if [[ -L $folder ]]; then
            view+=(--symlink "$(readlink "$folder")" "$folder")
        elif [[ -d $folder ]]; then
            view+=(--ro-bind "$folder" "$folder")
        fi
    done
    # The links that choose a system's compiler and linker, such as c++, and
    # the loader's list of libraries: nothing else of /etc.
    for file in /etc/alternatives /etc/ld.so.cache; do
        if [[ -e $file ]]; then
            view+=(--ro-bind "$file" "$file")
        fi
    done
else
    view+=(--ro-bind / /)
fi
size=$((scratch_mib * 1024 * 1024))
view+=(--dev /dev --proc /proc --size "$size" --tmpfs /tmp --size "$size" --tmpfs /dev/shm)
for folder in "${hides[@]+"${hides[@]}"}"; do
    view+=(--tmpfs "$folder")
done
# The command's folder and those it reads are bound after the fresh /tmp,
# which would hide them when they live under /tmp.
command_path=$(type -P "$1") || { echo "run_bounded.sh: $1 not found" >&2; exit 127; }
view+=(--ro-bind "$(dirname "$command_path")" "$(dirname "$command_path")")
for folder in "${reads[@]+"${reads[@]}"}"; do
    view+=(--ro-bind "$folder" "$folder")
done
if [[ -n $start ]]; then
    view+=(--bind "$start" "$start" --chdir "$start")
else
    view+=(--chdir /tmp)
fi
exec "$confine" "${view[@]}" --unshare-all --new-session --die-with-parent --cap-drop ALL \
    "$command_path" "${@:2}"
