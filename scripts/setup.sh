#!/usr/bin/env bash
# Installs the Debian packages that a command needs, and only those:
#
#   scripts/setup.sh run       build and run the program (scripts/start.sh)
#   scripts/setup.sh display   a virtual display to show it on where there is
#                              none (start.sh and build-windows.sh --run)
#   scripts/setup.sh test      the tests' tools: GoogleTest, clang for the
#                              fuzzers, the desktop and the screen reader
#                              the end-to-end tests drive, diffoscope, git
#                              (the reproducibility test clones), mmdebstrap
#                              (the test on a fresh Debian root), FAT through
#                              FUSE for a file system without attribute flags
#   scripts/setup.sh windows   CMake, Ninja, the cross build and Wine, the zip
#                              and the installer (scripts/build-windows.sh)
#   scripts/setup.sh package   the Debian package and its checks
#   scripts/setup.sh           all of them (what scripts/test.sh uses)
#
# Several groups may be named at once. Installs only what is missing, so it
# is quick and safe to run again. Run it as root, or as a user who may use
# sudo.
set -euo pipefail

group_packages() {
  case "$1" in
    run)
      echo build-essential cmake ninja-build pkg-config \
        qt6-base-dev qt6-qpa-plugins qt6-translations-l10n libgl-dev \
        libx11-dev libxcb1-dev fonts-liberation ;;
    display)
      echo xvfb openbox xdotool x11-utils imagemagick ;;
    test)
      echo libgtest-dev googletest libbenchmark-dev \
        clang libclang-rt-14-dev \
        xvfb openbox wmctrl xdotool x11-utils imagemagick \
        at-spi2-core dbus dbus-x11 python3-pyatspi util-linux acl attr \
        dosfstools fusefat fuse3 \
        orca speech-dispatcher \
        diffoscope-minimal xxd git mmdebstrap ;;
    windows)
      echo cmake ninja-build g++-mingw-w64-x86-64 wine wine64 fonts-wine zip unzip wixl msitools \
        python3 ;;
    package)
      echo lintian desktop-file-utils appstream dpkg-dev file ;;
    *)
      echo "scripts/setup.sh: unknown group '$1' (run, display, test, windows, package)" >&2
      return 1 ;;
  esac
}

groups=("$@")
[ ${#groups[@]} -gt 0 ] || groups=(run display test windows package)
packages=()
for g in "${groups[@]}"; do
  list=$(group_packages "$g") || exit 2
  # shellcheck disable=SC2206  # the lists are plain words
  packages+=($list)
done

missing=()
for p in "${packages[@]}"; do
  if [ "$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null)" != "install ok installed" ]; then
    case " ${missing[*]} " in *" $p "*) ;; *) missing+=("$p") ;; esac
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=()
if [ "$(id -u)" -ne 0 ]; then
  if ! command -v sudo >/dev/null 2>&1; then
    echo "scripts/setup.sh: these packages are missing: ${missing[*]}" >&2
    echo "Run scripts/setup.sh ${groups[*]} as root once (su -c ...), or install sudo." >&2
    exit 1
  fi
  # sudo passes on only the environment it is given on its command line.
  sudo=(sudo DEBIAN_FRONTEND=noninteractive)
fi
echo "Installing: ${missing[*]}"
# diffoscope recommends the comparers of every file format there is (Java,
# ffmpeg, GDAL: gigabytes); ours, archives and executables, need only its
# dependencies and binutils.
plain=() lean=()
for p in "${missing[@]}"; do
  case $p in diffoscope-minimal) lean+=("$p") ;; *) plain+=("$p") ;; esac
done
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -qq
[ ${#plain[@]} -eq 0 ] || "${sudo[@]}" apt-get install -y -qq "${plain[@]}"
[ ${#lean[@]} -eq 0 ] || "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${lean[@]}"
