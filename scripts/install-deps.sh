#!/usr/bin/env bash
# Installs everything the utility, its tests and benchmarks need on Debian 12.
# Idempotent: apt runs only when a package is missing.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build ccache pkg-config
  googletest libgtest-dev libgmock-dev libbenchmark-dev rapidjson-dev
  clang libclang-rt-14-dev python3
  qtbase5-dev qtbase5-dev-tools libqt5opengl5-dev
  libtinyxml2-dev libtclap-dev
  libx11-dev libxrandr-dev libxext-dev libxrender-dev
  libgl-dev libgl1-mesa-dri mesa-utils
  zlib1g-dev libudev-dev libfreetype-dev fonts-dejavu-core
  xvfb xauth x11-xserver-utils
  python3
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

if [ "$(id -u)" -ne 0 ]; then
  echo "install-deps: missing packages (${missing[*]}); run as root" >&2
  exit 1
fi

export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}"
