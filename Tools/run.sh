#!/usr/bin/env bash
# Installs the packages, builds the sample program in the release configuration with its folder of
# data (build/release/Fennowick/) and runs it there. The arguments go to the program:
#   bash Tools/run.sh +sandbox 1
set -euo pipefail
cd "$(dirname "$0")/.."
source Tools/env.sh

bash Tools/install-deps.sh

cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DENGINE_TESTS=OFF -DENGINE_BENCHMARKS=ON
cmake --build build/release -j "$jobs" --target Fennowick

if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ]]; then
  echo "There is no display: Fennowick runs offscreen, invisible, until it is interrupted (Ctrl+C)." >&2
  export SDL_VIDEODRIVER=offscreen
fi
cd build/release/Fennowick
exec ./Fennowick "$@"
