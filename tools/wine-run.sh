#!/bin/sh
# Runs a Windows program under Wine, quietly, in one prefix beside the program,
# so that only the first run pays for setting the prefix up.
prog=$1
: "${WINEPREFIX:=$(cd "$(dirname "$prog")" && pwd)/wineprefix}"
export WINEPREFIX
: "${WINEDEBUG:=-all}"
export WINEDEBUG
exec wine "$@"
