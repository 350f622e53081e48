#!/bin/sh
# Keeps one Wine server up for a whole test suite, so that the programs Wine starts meanwhile
# all talk to the same one, instead of each start racing the end of a server the last run
# left: `start` before the first Wine test, `stop` after the last (CTest's fixtures).
#   tools/wine-server.sh start|stop PREFIX
set -eu
WINEPREFIX=$2
export WINEPREFIX
case $1 in
start)
  mkdir -p "$WINEPREFIX"
  # a server left by a suite that was stopped half-way goes first
  wineserver -k >/dev/null 2>&1 || true
  wineserver -w >/dev/null 2>&1 || true
  # -p: persistent, until killed. It goes into the background once it listens; its copies of
  # this script's descriptors would keep CTest waiting for the end of its output.
  wineserver -p </dev/null >/dev/null 2>&1
  # The prefix set up, or brought up to date, here: the processes of its own that Wine starts
  # with it (services, devices) live as long as the server, and keep the descriptors of the
  # run that started them, which must be no test's.
  wineboot -u </dev/null >/dev/null 2>&1
  ;;
stop)
  wineserver -k >/dev/null 2>&1 || true
  wineserver -w >/dev/null 2>&1 || true
  ;;
*)
  echo "usage: $0 start|stop PREFIX" >&2
  exit 2
  ;;
esac
