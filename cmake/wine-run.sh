#!/bin/sh
# Runs a Windows program under Wine for CTest, quietly and without prompts.
# scripts/test-windows.sh sets WINEPREFIX and DISPLAY and keeps a wineserver
# running; without it the prefix is the one in the build tree, and the first
# run there should not have its output captured (Wine's background processes
# would hold the pipe open).
if [ -z "${WINEPREFIX:-}" ]; then
  dir=$PWD
  while [ "$dir" != / ] && [ ! -f "$dir/CMakeCache.txt" ]; do dir=$(dirname "$dir"); done
  [ "$dir" = / ] && dir=$PWD
  WINEPREFIX=$dir/wineprefix
fi
export WINEPREFIX
export WINEDEBUG="${WINEDEBUG:--all}"
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"
export DBUS_SESSION_BUS_ADDRESS="${DBUS_SESSION_BUS_ADDRESS:-disabled:}"
exec wine "$@"
