#!/bin/sh
# Runs a Windows program under Wine for CTest, quietly and without prompts.
# WINEPREFIX comes from the caller; without one, a prefix in the build tree.
: "${WINEPREFIX:=${TOVLEK_WINEPREFIX:-$PWD/wineprefix}}"
export WINEPREFIX
export WINEDEBUG="${WINEDEBUG:--all}"
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"
export DBUS_SESSION_BUS_ADDRESS="${DBUS_SESSION_BUS_ADDRESS:-disabled:}"
exec wine "$@"
