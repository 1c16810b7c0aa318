#!/usr/bin/env bash
# Installs every Debian package the build, the program and the tests need (run as root or through sudo).
set -euo pipefail
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
PACKAGES=(
  build-essential cmake ninja-build pkg-config dpkg-dev
  qt6-base-dev qt6-base-dev-tools libgl-dev
  libgmime-3.0-dev libgsf-1-dev zlib1g-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  fonts-liberation
  libemail-outlook-message-perl libemail-address-perl python3 python3-olefile
  libapache-poi-java default-jdk-headless
  pst-utils pff-tools python3-pypff
  exfatprogs exfat-fuse
  xvfb xauth x11-utils
  clang-14 libclang-rt-14-dev
)
missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  $SUDO apt-get update
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
fi
