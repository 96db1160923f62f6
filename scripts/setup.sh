#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing need.
# Installs only what is missing, so it is quick and safe to run again.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  libgtest-dev googletest libbenchmark-dev libx11-dev libxcb1-dev
  qt6-base-dev qt6-qpa-plugins libgl-dev fonts-liberation
  clang libclang-rt-14-dev
  xvfb openbox wmctrl xdotool x11-utils imagemagick
  at-spi2-core dbus dbus-x11 python3-pyatspi util-linux
  acl attr qt6-translations-l10n
  orca speech-dispatcher
  g++-mingw-w64-x86-64 wine wine64 fonts-wine zip unzip
  lintian desktop-file-utils appstream dpkg-dev file
)

missing=()
for p in "${packages[@]}"; do
  if [ "$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null)" != "install ok installed" ]; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -qq
"${sudo[@]}" apt-get install -y -qq "${missing[@]}"
