#!/usr/bin/env bash
# Builds Tovlek and starts it in a working directory of its own, through the
# same launcher as the desktop menu entry (packaging/tovlek-start, copied
# beside the program in build/).
#
# The working directory holds the balance file, tovlek.txt; the first time,
# the launcher creates it with 0 and 0 (the program itself never creates
# one). Set TOVLEK_HOME to use another directory. With no display, the
# program runs on a virtual display instead and a screenshot shows it
# working.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
# Only what building and running need; a virtual display too where there is
# no display to show the window on.
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  scripts/setup.sh run
else
  scripts/setup.sh run display
fi
# The program alone: the tests need GoogleTest, which only the test group
# installs. A build folder made here builds no tests, nor one where
# GoogleTest is missing (say, one that a failed start left); one that the
# test command made keeps its tests (scripts/test.sh turns them on itself).
tests=(-DTOVLEK_BUILD_TESTS=OFF)
[ -f build/CMakeCache.txt ] && [ -f /usr/include/gtest/gtest.h ] && tests=()
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${tests[@]}" >/dev/null
cmake --build build --target tovlek

# The launcher decides the data directory; it is asked for it, for the
# message, and given it back so that it names the same one.
launcher=$root/build/tovlek-start
workdir=$("$launcher" --where)
echo "Tovlek keeps its balances in $workdir/tovlek.txt"
export TOVLEK_HOME=$workdir

if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  exec "$launcher"
fi

echo "No display here: starting Tovlek on a virtual display (Xvfb) to show it working."
runtime=$(mktemp -d)
chmod 700 "$runtime"
. scripts/display-env.sh
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  display_stop
  rm -rf "$runtime"
}
trap cleanup EXIT
export XDG_RUNTIME_DIR=$runtime
display_start 1024x768x24 openbox || exit 1
"$launcher" &
pids+=($!)
if ! display_wait "the window Tovlek v2.00 shown" "${pids[0]}" display_shown 'Tovlek v2.00'; then
  echo "The window did not appear." >&2
  exit 1
fi
sleep 1  # for the picture only: time to paint once mapped
shot=$(mktemp -d)/tovlek-screenshot.png
import -window root -crop 400x330+400+100 +repage "$shot"
echo "It ran on the virtual display $DISPLAY; a screenshot of its window is in $shot"
