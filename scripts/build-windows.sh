#!/usr/bin/env bash
# Builds the Windows program with MinGW-w64 and packs it for users:
# dist/Tovlek-VERSION-win64.msi installs it for the user (Start menu, "Apps",
# upgrades; balances in Documents\Tovlek), dist/Tovlek-win64.zip holds
# Tovlek.exe and a tovlek.txt with 0 and 0 for a folder of one's choice.
# dist/SHA256SUMS lists their checksums. The same commit gives the same bytes
# in any folder at any time: times come from SOURCE_DATE_EPOCH, by default
# the last commit's.
#
#   scripts/build-windows.sh          build and pack
#   scripts/build-windows.sh --run    also start it under Wine on a virtual
#                                     display and save a screenshot
#
# Installs what is missing first, as the other scripts do. The build goes
# into build-windows-dist/, optimised and stripped.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

run=
case "${1:-}" in
  "") ;;
  --run) run=1 ;;
  *) echo "usage: $0 [--run]" >&2; exit 2 ;;
esac

if [ -n "$run" ]; then scripts/setup.sh windows display; else scripts/setup.sh windows; fi
. scripts/dist.sh
dist_epoch
umask 022
build=build-windows-dist
cmake -S . -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
  -DCMAKE_BUILD_TYPE=Release -DTOVLEK_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" --target Tovlek
# strip writes a new time stamp into the header: SOURCE_DATE_EPOCH's, else
# the current time.
x86_64-w64-mingw32-strip -o "$build/Tovlek-stripped.exe" "$build/Tovlek.exe"

version=$(sed -n 's/^project(tovlek VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
msi=Tovlek-$version-win64.msi

# The zip: what the user unpacks into a folder anywhere and starts the
# program in.
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
cp "$build/Tovlek-stripped.exe" "$stage/Tovlek.exe"
printf '0\r\n0\r\n' > "$stage/tovlek.txt"
# The same entries in the same order with the same times and modes; zip
# writes local times, hence UTC.
chmod 644 "$stage/Tovlek.exe" "$stage/tovlek.txt"
touch -d "@$SOURCE_DATE_EPOCH" "$stage/Tovlek.exe" "$stage/tovlek.txt"
mkdir -p dist
rm -f dist/Tovlek-win64.zip
(cd "$stage" && TZ=UTC zip -q -X "$root/dist/Tovlek-win64.zip" Tovlek.exe tovlek.txt)
echo "Wrote dist/Tovlek-win64.zip:"
TZ=UTC unzip -l dist/Tovlek-win64.zip

# The installer.
packaging/windows/build-msi.sh "$build/Tovlek-stripped.exe" "dist/$msi" "$version"
echo "Wrote dist/$msi"
dist_checksums Tovlek-win64.zip "$msi"

[ -n "$run" ] || exit 0

# Under Wine on a display of our own, in the unpacked folder.
echo "Starting Tovlek.exe under Wine on a virtual display."
workdir=$(mktemp -d)
. scripts/wine-env.sh
. scripts/display-env.sh
wine_environment "$root/$build/wineprefix"
server=
cleanup() {
  set +e
  if [ -n "$server" ]; then
    wineserver -k >/dev/null 2>&1
    wineserver -w >/dev/null 2>&1
  fi
  display_stop
  rm -rf "$stage" "$workdir"
}
trap cleanup EXIT
display_start 1024x768x24 openbox --sm-disable || exit 1

# A wineserver that keeps this display; the first start of a prefix makes
# it (some seconds).
server=1
wine_prefix_ready

unzip -q dist/Tovlek-win64.zip -d "$workdir/Tovlek"
(cd "$workdir/Tovlek" && wine Tovlek.exe >/dev/null 2>&1 </dev/null &)
if ! DISPLAY_READY_LIMIT=60 display_wait "the window Tovlek v2.00 shown" "" display_shown 'Tovlek v2.00'; then
  echo "The window did not appear." >&2
  exit 1
fi
sleep 1  # for the picture only: time to paint once mapped
shot=$root/dist/tovlek-windows-screenshot.png
import -window root -crop 263x263+476+124 +repage "$shot"
echo "It ran under Wine on the virtual display $DISPLAY; a screenshot of its window is in $shot"
