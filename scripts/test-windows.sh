#!/usr/bin/env bash
# Builds the Windows program and its tests with MinGW-w64 into build-windows/
# and runs the tests under Wine through CTest, on a virtual display (Xvfb)
# with a window manager (openbox). Everything it starts is stopped at the end.
#
#   scripts/test-windows.sh [ctest arguments...]   e.g. -R FileStream
#
# The Wine prefix is made once, in build-windows/wineprefix, and reused.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
scripts/setup.sh

build=build-windows
# The window backend is built once its sources are there.
gui=OFF
[ -f src/platform/win32/Forms.cpp ] && gui=ON
cmake -S . -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTOVLEK_BUILD_GUI="$gui" -DTOVLEK_BUILD_TESTS=ON
cmake --build "$build"

export WINEPREFIX="$root/$build/wineprefix"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
export DBUS_SESSION_BUS_ADDRESS=disabled:
unset WINESERVER WINELOADER

run=$(mktemp -d)
xvfb_pid=
openbox_pid=
server_started=
stop_all() {
  local status=$?
  set +e
  if [ -n "$server_started" ]; then
    wineserver -k >/dev/null 2>&1
    wineserver -w >/dev/null 2>&1
  fi
  [ -n "$openbox_pid" ] && kill "$openbox_pid" 2>/dev/null && wait "$openbox_pid" 2>/dev/null
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
  rm -rf "$run"
  exit "$status"
}
trap stop_all EXIT
trap 'exit 130' INT TERM

# A display of our own: Xvfb picks a free number and writes it to fd 3.
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$run/display" >/dev/null 2>&1 &
xvfb_pid=$!
for _ in $(seq 100); do
  [ -s "$run/display" ] && break
  kill -0 "$xvfb_pid" 2>/dev/null || { echo "Xvfb did not start" >&2; exit 1; }
  sleep 0.1
done
[ -s "$run/display" ] || { echo "Xvfb gave no display" >&2; exit 1; }
export DISPLAY=":$(head -n1 "$run/display")"
# Without a window manager Wine waits two seconds at every window close.
openbox --sm-disable >/dev/null 2>&1 &
openbox_pid=$!

# The wineserver keeps the display it started with, so it starts after
# DISPLAY is set; persistent, so that every test program starts quickly.
# Its output, and that of the first program, goes nowhere: Wine's
# background processes inherit them, and a pipe they hold would never close.
mkdir -p "$WINEPREFIX"
wineserver -k >/dev/null 2>&1 || true  # one left by an interrupted run
server_started=1
wineserver -p >/dev/null 2>&1
if [ ! -f "$WINEPREFIX/.tovlek-ready" ]; then
  wineboot -i >/dev/null 2>&1
  # Debian's Wine does not read its own font folder.
  mkdir -p "$WINEPREFIX/drive_c/windows/Fonts"
  cp /usr/share/wine/fonts/* "$WINEPREFIX/drive_c/windows/Fonts/"
  touch "$WINEPREFIX/.tovlek-ready"
fi
wine cmd /c exit 0 >/dev/null 2>&1 </dev/null

# A test that hangs fails after five minutes rather than CTest's 25.
ctest --test-dir "$build" --output-on-failure --timeout 300 "$@"
