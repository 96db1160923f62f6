#!/usr/bin/env bash
# Builds the Windows installer from packaging/windows/tovlek.wxs with wixl.
#
#   packaging/windows/build-msi.sh TOVLEK.EXE OUTPUT.msi [VERSION]
#
# VERSION defaults to the project's. The same program and version give the
# same bytes: the product and package codes are derived from them and from
# the package's other sources, and the summary information's times come
# from SOURCE_DATE_EPOCH (by default the last commit's time). Another program
# at the same version gets other codes, so that it is an upgrade of the one
# installed, never a second product beside it.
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
# What the package is made of: the program, the icon, this script and the
# WiX source.
content_hash=$(cat "$exe" "$root/src/app/resources/tovlek.ico" "$here/build-msi.sh" \
  "$here/tovlek.wxs" | sha256sum | cut -d' ' -f1)
product_code=$(guid "Tovlek product $version $content_hash")
package_code=$(guid "Tovlek package $version $content_hash")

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

# What wixl does not write, in the tables themselves.
q() { msibuild "$work/tovlek.msi" -q "$1"; }
# The balance file's component: 64-bit with a registry key path (260, as
# wixl writes it), permanent (16: an uninstall leaves it), never overwritten
# (128: no install, repair or upgrade replaces it while its key path is
# there), and installed only where no file is there yet.
q "UPDATE \`Component\` SET \`Attributes\` = 404, \`Condition\` = 'NOT BALANCEFILE'
   WHERE \`Component\` = 'BalanceFile'"
# The searches, before the launch conditions: BALANCEFILE is the file
# Documents\Tovlek\tovlek.txt, BALANCEFOLDER a folder of that name.
q "CREATE TABLE \`DrLocator\` (\`Signature_\` CHAR(72) NOT NULL, \`Parent\` CHAR(72),
   \`Path\` CHAR(255), \`Depth\` SHORT PRIMARY KEY \`Signature_\`, \`Parent\`, \`Path\`)"
q "INSERT INTO \`Signature\` (\`Signature\`, \`FileName\`) VALUES ('BalanceFileSearch', 'tovlek.txt')"
q "INSERT INTO \`DrLocator\` (\`Signature_\`, \`Path\`, \`Depth\`)
   VALUES ('BalanceFileSearch', '[PersonalFolder]Tovlek', 0)"
q "INSERT INTO \`DrLocator\` (\`Signature_\`, \`Path\`, \`Depth\`)
   VALUES ('BalanceFolderSearch', '[PersonalFolder]Tovlek\\tovlek.txt', 0)"
q "INSERT INTO \`AppSearch\` (\`Property\`, \`Signature_\`) VALUES ('BALANCEFILE', 'BalanceFileSearch')"
q "INSERT INTO \`AppSearch\` (\`Property\`, \`Signature_\`) VALUES ('BALANCEFOLDER', 'BalanceFolderSearch')"
for sequence in InstallUISequence InstallExecuteSequence; do
  q "INSERT INTO \`$sequence\` (\`Action\`, \`Sequence\`) VALUES ('AppSearch', 50)"
done
q "UPDATE \`Property\` SET \`Value\` = 'BALANCEFILE;BALANCEFOLDER;WIX_DOWNGRADE_DETECTED;WIX_UPGRADE_DETECTED'
   WHERE \`Property\` = 'SecureCustomProperties'"
# An uninstall removes Documents\Tovlek too when it is empty (the balance
# file keeps it).
q "INSERT INTO \`RemoveFile\` (\`FileKey\`, \`Component_\`, \`DirProperty\`, \`InstallMode\`)
   VALUES ('RemoveDataDir', 'Program', 'DATADIR', 2)"
# The upgrade's row includes the version itself (512, as WiX's
# AllowSameVersionUpgrades makes it), beside migrating the features (1). The
# attributes are part of the row's key: the row is made again.
upgrade_code=$(msiinfo export "$work/tovlek.msi" Property | tr -d '\r' | sed -n 's/^UpgradeCode\t//p')
[[ $upgrade_code =~ ^\{[0-9A-F-]{36}\}$ ]] || { echo "build-msi: no upgrade code" >&2; exit 1; }
q "DELETE FROM \`Upgrade\` WHERE \`ActionProperty\` = 'WIX_UPGRADE_DETECTED'"
q "INSERT INTO \`Upgrade\` (\`UpgradeCode\`, \`VersionMax\`, \`Attributes\`, \`ActionProperty\`)
   VALUES ('$upgrade_code', '$version', 513, 'WIX_UPGRADE_DETECTED')"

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
