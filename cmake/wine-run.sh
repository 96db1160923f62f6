#!/bin/sh
# Runs a Windows program under Wine for CTest, quietly and without prompts.
# scripts/test-windows.sh sets WINEPREFIX, DISPLAY and a running wineserver;
# without them this falls back to a prefix in the current directory.
: "${WINEPREFIX:=$PWD/wineprefix}"
export WINEPREFIX
export WINEDEBUG="${WINEDEBUG:--all}"
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"
export DBUS_SESSION_BUS_ADDRESS="${DBUS_SESSION_BUS_ADDRESS:-disabled:}"
exec wine "$@"
