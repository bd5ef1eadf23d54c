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
#   --descriptors N     at most N descriptors open at once: what the kernel
#                       keeps for its pipes and sockets, which no limit of
#                       its memory counts, grows with them
#   --start DIR         start it in DIR, made afresh
#   --in DIR            start it in DIR, as it is; confined, it may write there
#   --confine BWRAP     confine it with bubblewrap, at the path BWRAP
#   --scratch-mib N     the size of a confined command's /tmp and /dev/shm
#   --no-writes         confined, it may write nowhere: /tmp and /dev/shm are
#                       read-only too (a run of a checked program writes no
#                       file, and a file system in memory counts no limit of
#                       the command's own: neither the files' inodes, nor /dev)
#   --system-only       confined, it sees only the system's own folders, DIR
#                       of --start (which it may write) and those of --read
#   --read DIR          confined with --system-only, it sees DIR too
#   --hide DIR          confined, it does not see DIR, but for its own folder
#   --processes N       at most N tasks, its threads among them: confined,
#                       counted in its own namespace; unconfined only with
#                       --user, which makes them the only ones of that user
#   --seccomp FILE      the seccomp filter in FILE (seccomp.py writes it) holds
#                       the command from its start: confined, bubblewrap loads
#                       it; unconfined, seccomp.py does, run by --python, in
#                       the process that then becomes the command
#   --python PYTHON     unconfined, the Python that loads the filter (python3
#                       on the search path by default)
#   --system-path       unconfined, it gets a search path of the system's own
#                       (confined, it always does): the caller's may name its
#                       home, and a program needs none
#   --user ID           run as user and group ID, with no other groups: the
#                       caller is root, and ID is no one's (it then owns DIR
#                       of --start and --in, for the command to write there)
#   --group ID          with --user, run in group ID instead: the group that
#                       the copy of the program it runs is open to, and no
#                       other file
#
# The wall clock, and a session of its own, are the caller's to give.
# Confined, a command sees the file system read-only, or only the folders
# named, with a fresh /tmp and /dev/shm, the only places it may write but a
# folder bound for it; it has no network, no capabilities and no terminal;
# its processes are its own, and none of them outlives it. Confined or not,
# its environment holds only PATH, LC_ALL, TERM, HOME and the sanitizers'
# options, those that the caller gave and this script set.
# Without --start or --in it starts in /tmp then. Confined, the limits are
# set inside the sandbox by prlimit, the command's first: set before
# bubblewrap, a limit on processes would count every process of the user,
# and could stop bubblewrap itself. No descriptor but 0, 1 and 2 is passed
# on (the caller closes the others), but for the filter's, which bubblewrap
# reads and closes.
set -euo pipefail
file_mib=
memory=none
memory_mib=0
cpu_seconds=
descriptors=
start=
within=
confine=
scratch_mib=16
writes=yes
system_only=no
processes=
filter=
python=python3
user=
group=
system_path=no
reads=()
hides=()
while (($# > 0)); do
    case $1 in
    --file-mib) file_mib=$2 && shift 2 ;;
    --memory) memory=$2 && memory_mib=$3 && shift 3 ;;
    --cpu-seconds) cpu_seconds=$2 && shift 2 ;;
    --descriptors) descriptors=$2 && shift 2 ;;
    --start) start=$2 && shift 2 ;;
    --in) within=$2 && shift 2 ;;
    --confine) confine=$2 && shift 2 ;;
    --scratch-mib) scratch_mib=$2 && shift 2 ;;
    --no-writes) writes=no && shift ;;
    --system-only) system_only=yes && shift ;;
    --read) reads+=("$2") && shift 2 ;;
    --hide) hides+=("$2") && shift 2 ;;
    --processes) processes=$2 && shift 2 ;;
    --seccomp) filter=$2 && shift 2 ;;
    --python) python=$2 && shift 2 ;;
    --user) user=$2 && shift 2 ;;
    --group) group=$2 && shift 2 ;;
    --system-path) system_path=yes && shift ;;
    --) shift && break ;;
    *)
        echo "run_bounded.sh: unknown option $1" >&2
        exit 2
        ;;
    esac
done

# One block of 1024 bytes more than the limit shows that it was passed.
limits=()
if [[ -n $file_mib ]]; then
    limits+=(--fsize=$(((file_mib * 1024 + 1) * 1024)))
fi
if [[ -n $cpu_seconds ]]; then
    limits+=(--cpu="$cpu_seconds")
fi
if [[ -n $processes ]]; then
    limits+=(--nproc="$processes")
fi
if [[ -n $descriptors ]]; then
    limits+=(--nofile="$descriptors")
fi
case $memory in
address-space) limits+=(--as=$((memory_mib * 1024 * 1024))) ;;
asan)
    # A report is read in a log, not on a terminal: no colour, and no legend
    # of the shadow bytes.
    export ASAN_OPTIONS="hard_rss_limit_mb=$memory_mib:color=never:print_legend=0${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
    # Where undefined behaviour was, as well as what it was.
    export UBSAN_OPTIONS="print_stacktrace=1:color=never${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}"
    # LeakSanitizer stops the world with a process of its own, which the
    # filter would end the run for: no run looks for leaks, so that a
    # version's verdict is the same where the filter does not hold, and last,
    # so that no caller's option turns it back on.
    ASAN_OPTIONS+=":detect_leaks=0"
    if [[ -n $filter ]]; then
        # The filter would end the run for the symbolizer that Clang's
        # runtime starts too (GCC's names lines itself): the runner names
        # them afterwards.
        ASAN_OPTIONS+=":external_symbolizer_path="
        UBSAN_OPTIONS+=":external_symbolizer_path="
    fi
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
# What the command's environment may hold: the variables that the caller
# built and this script set, and nothing of bash's own, such as PWD.
passed_on() {
    passed=()
    local name
    for name in PATH LC_ALL TERM HOME ASAN_OPTIONS UBSAN_OPTIONS; do
        if [[ -n ${!name+set} ]]; then
            passed+=("$name=${!name}")
        fi
    done
}

as_user=()
if [[ -n $user ]]; then
    group=${group:-$user}
    if [[ -n $start ]]; then
        chown -R "$user:$group" "$start"
    fi
    as_user=(setpriv --reuid="$user" --regid="$group" --clear-groups --)
fi

if [[ -z $confine ]]; then
    if [[ -n $filter ]]; then
        here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
        python_path=$(type -P "$python") || { echo "run_bounded.sh: $python not found" >&2; exit 127; }
    fi
    env_path=$(type -P env)
    # bash's ulimit, for the systems without prlimit. Its -u counts every
    # process of the user, so it is set only for a user of the run's own.
    for limit in "${limits[@]+"${limits[@]}"}"; do
        value=${limit#*=}
        case $limit in
        --fsize=*) ulimit -f $((value / 1024)) ;;
        --cpu=*) ulimit -t "$value" ;;
        --as=*) ulimit -v $((value / 1024)) ;;
        --nofile=*) ulimit -n "$value" ;;
        --nproc=*) if [[ -n $user ]]; then ulimit -u "$value"; fi ;;
        esac
    done
    if [[ -n $start ]]; then
        cd "$start"
    fi
    command_path=$(type -P "$1") || { echo "run_bounded.sh: $1 not found" >&2; exit 127; }
    if [[ $system_path == yes ]]; then
        export PATH=/usr/local/bin:/usr/bin:/bin
    fi
    passed_on
    # The filter ends a process that forks, as this script does for its
    # tools: it is loaded last, by a process that execs setpriv and env in
    # turn, which fork neither.
    loader=()
    if [[ -n $filter ]]; then
        loader=("$python_path" -I -S "$here/seccomp.py" --load "$filter")
        if [[ -n $user ]]; then
            as_user[0]=$(type -P setpriv)
        fi
    fi
    exec "${loader[@]+"${loader[@]}"}" "${as_user[@]+"${as_user[@]}"}" "$env_path" -i \
        "${passed[@]}" "$command_path" "${@:2}"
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
inner=("$command_path")
if ((${#limits[@]} > 0)); then
    inner=("$(type -P prlimit)" "${limits[@]}" -- "$command_path")
fi
if [[ -n $filter ]]; then
    exec {filter_fd}<"$filter"
    view+=(--seccomp "$filter_fd")
fi
# The root and the /dev that bubblewrap makes for the view above live in
# memory: read-only, they hold nothing that the command writes, which only
# /tmp, /dev/shm and a folder bound for it can, each of a size of its own,
# and without --no-writes.
view+=(--remount-ro / --remount-ro /dev)
if [[ $writes == no ]]; then
    view+=(--remount-ro /tmp --remount-ro /dev/shm)
fi
view+=(--setenv PATH /usr/local/bin:/usr/bin:/bin)
# bubblewrap's own process, the first in the command's namespace, shows its
# environment to it: a search path of the system's too.
export PATH=/usr/local/bin:/usr/bin:/bin
passed_on
exec "${as_user[@]+"${as_user[@]}"}" env -i "${passed[@]}" "$confine" "${view[@]}" \
    --unshare-all --new-session --die-with-parent --cap-drop ALL "${inner[@]}" "${@:2}"
