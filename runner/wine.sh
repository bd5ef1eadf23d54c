#!/bin/sh
# Everything about Wine, for the Windows build's tests and for CI's scripts.
# Wine keeps its prefix in the build tree, says nothing of its own on standard
# error but a line when a program crashes, opens no window, and starts no
# debugger on a crash (its dump would go to standard output).
#
#   sh wine.sh BUILD_DIR start                  prefix up to date, server started
#   sh wine.sh BUILD_DIR prepare                prefix up to date, no server left
#   sh wine.sh BUILD_DIR run PROGRAM ARGUMENT...
#   sh wine.sh BUILD_DIR stop
#
# start runs the server before anything else: one that wineboot started would
# end a few seconds after its last program, and every test of a build is to
# share one. prepare, for the runner, leaves no server: each run starts one,
# or shares one that runs, which ends a few seconds after its last program.
# The server and its helpers must not keep the caller's pipes open.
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
prepare)
    { wineboot -u; wine cmd /c exit; wineserver -w; } </dev/null >/dev/null 2>&1 || exit 1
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
    echo "usage: sh wine.sh BUILD_DIR start|prepare|run PROGRAM...|stop" >&2
    exit 2
    ;;
esac
