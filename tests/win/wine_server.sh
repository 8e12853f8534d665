#!/usr/bin/env bash
# Starts the build's Wine prefix before the Windows tests and stops it after them.
# Usage: wine_server.sh start|stop WINE WINESERVER LOG   (WINEPREFIX and WINEDEBUG come from CTest)
#
# A wineserver that one test's program started would hold that test's output open, and CTest would
# wait for it until the last Wine program of the whole run ended. So one persistent server, detached
# from every test's output, serves them all; Wine's first start creates the prefix through it.
set -euo pipefail
action=$1 wine=$2 wineserver=$3 log=$4
: "${WINEPREFIX:?}"

case $action in
start)
    mkdir -p "$WINEPREFIX"
    # Half a minute past its last client, so that an interrupted run leaves nothing behind for
    # long; a server still there from such a run refuses to start again and simply serves.
    "$wineserver" -p30 </dev/null >/dev/null 2>&1 || true
    # No offers to install Mono or Gecko: nothing here needs them.
    if ! WINEDLLOVERRIDES="mscoree,mshtml=" "$wine" wineboot -i </dev/null >"$log" 2>&1; then
        cat "$log"
        exit 1
    fi
    ;;
stop)
    "$wineserver" -k </dev/null >/dev/null 2>&1 || true
    ;;
*)
    echo "unknown action: $action"
    exit 2
    ;;
esac
