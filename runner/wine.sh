#!/bin/sh
# Everything about Wine, for the Windows build's tests and for CI's scripts.
# Wine keeps its prefix in the build tree, says nothing of its own on standard
# error but a line when a program crashes, opens no window, and starts no
# debugger on a crash (its dump would go to standard output).
#
#   sh wine.sh BUILD_DIR start                  prefix up to date, server started
#   sh wine.sh BUILD_DIR hold                   prefix up to date, server held
#   sh wine.sh BUILD_DIR run PROGRAM ARGUMENT...
#   sh wine.sh BUILD_DIR stop
#
# start runs the server before anything else: one that wineboot started would
# end a few seconds after its last program, and every test of a build is to
# share one. hold, for the runner, starts and boots a server, or shares one
# that runs, prints "ready" and keeps it up until its standard input ends:
# a server that a run started would have the run's limits (of processor
# time, and of a file's size, less than the registry that it saves) and the
# run's outputs, and a program whose server ends exits at its next call to
# it with status 0, having written only part of its output. The server and
# its helpers must not keep the caller's pipes open.
set -eu
case $1 in
/*) build=$1 ;;
*) build=$PWD/$1 ;;
esac
action=$2
shift 2
WINEPREFIX=$build/wine-prefix
WINEDEBUG=-all
WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d"
export WINEPREFIX WINEDEBUG WINEDLLOVERRIDES
unset DISPLAY

case $action in
start)
    { wineserver -p; wineboot -u; wine cmd /c exit; } </dev/null >/dev/null 2>&1 || exit 1
    ;;
hold)
    # pause waits for a key, which never comes: its input ends with the
    # caller's. An asynchronous command reads /dev/null, but for a descriptor
    # copied before it.
    exec 3<&0 0</dev/null
    wineboot -u >/dev/null 2>&1 || exit 1
    wine cmd /c pause <&3 >/dev/null 2>&1 3<&- &
    exec 3<&-
    # Once this has started, the server has booted.
    wine cmd /c exit >/dev/null 2>&1 || exit 1
    kill -0 $! 2>/dev/null || exit 1
    echo ready
    wait $!
    ;;
run)
    exec wine "$@"
    ;;
stop)
    # Stopping twice, as a repeated run does, is no failure: -w waits until
    # no server is left, and there may be none to kill.
    if [ -d "$WINEPREFIX" ]; then
        wineserver -k 2>/dev/null || true
        wineserver -w
    fi
    ;;
*)
    echo "usage: sh wine.sh BUILD_DIR start|hold|run PROGRAM...|stop" >&2
    exit 2
    ;;
esac
