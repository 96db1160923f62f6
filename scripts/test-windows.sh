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
scripts/setup.sh windows test

build=build-windows
cmake -S . -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTOVLEK_BUILD_GUI=ON -DTOVLEK_BUILD_TESTS=ON
cmake --build "$build"
# The zip users get, whose Tovlek.exe (Release, stripped) the end-to-end test
# runs too.
scripts/build-windows.sh >/dev/null

. scripts/wine-env.sh
. scripts/display-env.sh
wine_environment "$root/$build/wineprefix"

server_started=
ctest_pid=
stop_all() {
  local status=$?
  set +e
  # CTest is held, so that it starts no further test, and the test it runs
  # is asked to end, so that a driver's clean-ups run while Wine is still
  # there (a CTest that is asked to end kills its test outright). Then CTest
  # and all in its session end.
  if [ -n "$ctest_pid" ] && kill -0 "$ctest_pid" 2>/dev/null; then
    kill -STOP "$ctest_pid" 2>/dev/null
    local tests
    tests=$(pgrep -P "$ctest_pid")
    [ -n "$tests" ] && kill -TERM $tests 2>/dev/null
    # Until they have ended (a test that ended waits, a zombie, for the held
    # CTest), at most 90 seconds.
    for _ in $(seq 900); do
      pgrep -P "$ctest_pid" --runstates R,S,D,T >/dev/null || break
      sleep 0.1
    done
    kill -TERM -- "-$ctest_pid" 2>/dev/null
    kill -CONT "$ctest_pid" 2>/dev/null
    wait "$ctest_pid" 2>/dev/null
  fi
  if [ -n "$server_started" ]; then
    wineserver -k >/dev/null 2>&1
    wineserver -w >/dev/null 2>&1
  fi
  display_stop
  exit "$status"
}
trap stop_all EXIT
trap 'exit 130' INT TERM

# A display of our own. Without a window manager Wine waits two seconds at
# every window close.
display_start 1280x1024x24 openbox --sm-disable

# Persistent, so that every test program starts quickly. The first program's
# output goes nowhere too, for the same reason as the server's.
mkdir -p "$WINEPREFIX"
wineserver -k >/dev/null 2>&1 || true  # one left by an interrupted run
server_started=1
wine_prefix_ready
wine cmd /c exit 0 >/dev/null 2>&1 </dev/null

# The first start of each test program whose tests CTest lists, before it
# does: output to files (not CTest's pipe, which a background process that
# Wine starts then could hold) and a time limit; a program that cannot list
# its tests stops the run here, with its exit status and what it printed.
listed=$(mktemp -d)
for program in money_tests gui_tests; do
  exe=$root/$build/tests/win32/$program.exe
  [ -f "$exe" ] || continue
  status=0
  (cd "$(dirname "$exe")" && timeout 120 "$root/cmake/wine-run.sh" "$exe" --gtest_list_tests \
    >"$listed/out" 2>"$listed/err" </dev/null) || status=$?
  if [ "$status" -ne 0 ] || ! grep -q '^  ' "$listed/out"; then
    echo "$program.exe did not list its tests under Wine (exit status $status):" >&2
    cat "$listed/out" "$listed/err" >&2
    rm -rf "$listed"
    exit 1
  fi
done
rm -rf "$listed"

# Every test has a time limit of its own (TIMEOUT); --timeout is the limit of
# any test that would come without one. CTest runs in the background, in a
# session of its own, so that a signal to this script stops it at once (the
# trap runs only once the command in the foreground has ended) and so that
# stop_all can stop it with all its tests.
setsid ctest --test-dir "$build" --output-on-failure --timeout 300 "$@" &
ctest_pid=$!
wait "$ctest_pid"
