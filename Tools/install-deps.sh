#!/usr/bin/env bash
# Installs every Debian package the engine, its tests and benchmarks need.
# Idempotent: returns quickly when everything is already present.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git python3 lld
  libsdl2-dev libglew-dev libgl-dev libegl-dev xvfb xauth mesa-utils libgl1-mesa-dri
  libxtst-dev xdotool
  libluajit-5.1-dev 'libtolua++5.1-dev' libfreetype-dev fonts-dejavu-core zlib1g-dev
  libopenal-dev libenet-dev librecast-dev libbullet-dev
  libzip-dev zip unzip sox
  libgtest-dev libgmock-dev libbenchmark-dev libglm-dev
  clang libclang-rt-14-dev
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  sudo_cmd=()
  [ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
fi
