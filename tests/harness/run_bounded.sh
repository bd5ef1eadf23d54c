#!/bin/sh
# Runs a program within the limits of a run, and confined where that is
# possible, for every test that runs one of the programs:
#
#   sh run_bounded.sh OUTPUT_MIB MEMORY MEMORY_MIB SCRATCH SCRATCH_MIB CONFINE \
#                     PROGRAM ARGUMENT...
#
# Each file the program writes, its standard output and error among them when
# they go to files, is cut just past OUTPUT_MIB. MEMORY says how memory is
# held to MEMORY_MIB: "address-space" through the address space, "asan"
# through AddressSanitizer's own limit (which needs a large address space for
# its shadow memory), or "none" (Wine needs a large address space too). The
# wall clock is the caller's to hold.
#
# CONFINE is the path of bwrap, or "none". Confined, the program sees the file
# system read-only but for a fresh /tmp and /dev/shm of SCRATCH_MIB each, in
# which it starts; it has no network, no capabilities, no terminal and its own
# processes, none of which outlives it. Unconfined, it starts in SCRATCH, made
# afresh, and, unless it reads a terminal, in a new session where the system
# has the setsid command.
set -eu
output_mib=$1
memory=$2
memory_mib=$3
scratch=$4
scratch_mib=$5
confine=$6
shift 6

# In POSIX sh a block of ulimit -f is 512 bytes (bash, outside its POSIX
# mode, counts 1024): one block more than the limit shows that it was passed.
ulimit -f $((output_mib * 2048 + 1))
case $memory in
address-space) ulimit -v $((memory_mib * 1024)) ;;
asan)
    ASAN_OPTIONS="hard_rss_limit_mb=$memory_mib${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
    export ASAN_OPTIONS
    ;;
none) ;;
*)
    echo "run_bounded.sh: MEMORY is address-space, asan or none, not $memory" >&2
    exit 2
    ;;
esac

if [ "$confine" = none ]; then
    rm -rf "$scratch"
    mkdir -p "$scratch"
    cd "$scratch"
    # A program that reads a terminal reads a session's own, which expect
    # made for it: a new session would lose it.
    if [ ! -t 0 ] && command -v setsid >/dev/null; then
        exec setsid "$@"
    fi
    exec "$@"
fi

# The program's own folder is bound back after the fresh /tmp, which would
# hide it when the build tree lives under /tmp.
program_dir=$(cd "$(dirname "$1")" && pwd)
size=$((scratch_mib * 1024 * 1024))
exec "$confine" --ro-bind / / --dev /dev --proc /proc \
    --size "$size" --tmpfs /tmp --size "$size" --tmpfs /dev/shm \
    --ro-bind "$program_dir" "$program_dir" --chdir /tmp \
    --unshare-all --new-session --die-with-parent --cap-drop ALL \
    "$@"
