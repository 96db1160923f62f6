#!/usr/bin/env bash
# Builds the Windows installer from packaging/windows/tovlek.wxs with wixl.
#
#   packaging/windows/build-msi.sh TOVLEK.EXE OUTPUT.msi [VERSION]
#
# VERSION defaults to the project's. The same program and version give the
# same bytes: the product and package codes are derived from them, and the
# summary information's times come from SOURCE_DATE_EPOCH (by default the
# last commit's time).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
[ $# -ge 2 ] && [ $# -le 3 ] || { echo "usage: $0 TOVLEK.EXE OUTPUT.msi [VERSION]" >&2; exit 2; }
exe=$(realpath "$1")
out=$2
version=${3:-$(sed -n 's/^project(tovlek VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")}
[ -n "$version" ] || { echo "no version" >&2; exit 1; }
# The name the Debian package gives as its maintainer, without the address.
publisher=$(sed -n 's/^ *set(TOVLEK_PACKAGE_MAINTAINER "\([^<"]*\) <.*/\1/p' "$root/CMakeLists.txt")
[ -n "$publisher" ] || { echo "no publisher" >&2; exit 1; }
if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
  # Without git (or outside a clone), the time of CMakeLists.txt.
  SOURCE_DATE_EPOCH=$(git -C "$root" log -1 --format=%ct 2>/dev/null || stat -c %Y "$root/CMakeLists.txt")
fi
export SOURCE_DATE_EPOCH

# A GUID from a hash of its text, so that it is the same in every build.
guid() {
  local h
  h=$(printf '%s' "$1" | sha256sum | tr a-f A-F)
  echo "${h:0:8}-${h:8:4}-4${h:13:3}-8${h:17:3}-${h:20:12}"
}
exe_hash=$(sha256sum "$exe" | cut -d' ' -f1)
product_code=$(guid "Tovlek product $version")
package_code=$(guid "Tovlek package $version $exe_hash")

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
printf '0\r\n0\r\n' > "$work/tovlek.txt"
# Every file the installer holds gets the same time, which wixl takes from
# the file.
touch -d "@$SOURCE_DATE_EPOCH" "$work/tovlek.txt"
cp "$exe" "$work/Tovlek.exe"
cp "$root/src/app/resources/tovlek.ico" "$work/tovlek.ico"
touch -d "@$SOURCE_DATE_EPOCH" "$work/Tovlek.exe" "$work/tovlek.ico"

# wixl takes the files' names relative to the folder it runs in.
(cd "$work" && wixl -a x64 -o tovlek.msi \
  -D Version="$version" -D Publisher="$publisher" \
  -D ProductCode="$product_code" -D PackageCode="$package_code" \
  "$here/tovlek.wxs")

# wixl writes 0 for every component's attributes. The balance file's
# component is permanent (16: an uninstall leaves it) and never overwritten
# (128: no install, repair or upgrade replaces a file that is there).
msibuild "$work/tovlek.msi" -q "UPDATE \`Component\` SET \`Attributes\` = 144 WHERE \`Component\` = 'BalanceFile'"

# wixl writes the time of the build into the summary information and a
# random revision number (the package code; it takes no Package Id), and it
# reads no SOURCE_DATE_EPOCH: both are set here, in place. The summary's
# time properties are the only FILETIME values near the time of the build.
revision=$(msiinfo suminfo "$work/tovlek.msi" | sed -n 's/^Revision number (UUID): //p')
python3 - "$work/tovlek.msi" "$revision" "{$package_code}" "$SOURCE_DATE_EPOCH" <<'PY'
import struct, sys, time
path, old, new, epoch = sys.argv[1], sys.argv[2].encode(), sys.argv[3].encode(), int(sys.argv[4])
data = bytearray(open(path, "rb").read())
if len(old) != len(new) or data.count(old) != 1:
    sys.exit("build-msi: the revision number %r is not there once" % old)
data[data.index(old):data.index(old) + len(old)] = new
VT_FILETIME = b"\x40\x00\x00\x00"
fixed = struct.pack("<Q", (epoch + 11644473600) * 10**7)
times = []
at = data.find(VT_FILETIME)
while at != -1:
    seconds = struct.unpack_from("<Q", data, at + 4)[0] / 10**7 - 11644473600
    if abs(seconds - time.time()) < 86400:
        times.append(at + 4)
    at = data.find(VT_FILETIME, at + 1)
if len(times) != 2:
    sys.exit("build-msi: %d summary times where 2 were expected" % len(times))
for at in times:
    data[at:at + 8] = fixed
open(path, "wb").write(data)
PY

mkdir -p "$(dirname "$out")"
mv "$work/tovlek.msi" "$out"
