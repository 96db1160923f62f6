#!/usr/bin/env bash
# Builds the Debian package: dist/tovlek_VERSION_amd64.deb, from a Release
# build in build-release/, and its line in dist/SHA256SUMS. The same commit
# gives the same bytes in any folder at any time: times come from
# SOURCE_DATE_EPOCH, by default the last commit's.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh run package
. scripts/dist.sh
dist_epoch
# The package's members get their modes from it.
umask 022
build=build-release
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTOVLEK_BUILD_TESTS=OFF >/dev/null
cmake --build "$build"
rm -f "$build"/*.deb
(cd "$build" && cpack -G DEB >/dev/null)
deb=$(cd "$build" && ls ./*.deb)
deb=${deb#./}
mkdir -p dist
cp "$build/$deb" "dist/$deb"
echo "Wrote dist/$deb"
dist_checksums "$deb"
