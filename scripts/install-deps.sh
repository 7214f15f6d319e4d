#!/usr/bin/env bash
# Installs the Debian packages LineLab builds and tests with. Safe to run
# again: it asks apt only for what is missing.
set -euo pipefail

packages=(
  g++ cmake make pkg-config
  googletest libgtest-dev
  libcli11-dev libpng-dev libsdl2-dev libx11-dev nlohmann-json3-dev
  libsndfile1-dev libsigrok-dev libdeflate-dev console-setup-linux
  xvfb libxtst-dev
  sigrok-cli sox parallel
  libcairo2-dev fonts-dejavu-core librsvg2-bin libxml2-utils
  dpkg-dev man-db lintian
  qemu-system-x86 busybox-static cpio
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: everything is installed"
  exit 0
fi

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
echo "install-deps: installing ${missing[*]}"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
