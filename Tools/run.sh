#!/usr/bin/env bash
# Installs the packages, builds the sample program in the release configuration with its folder of
# data (build/release/Fennowick/) and runs it there (Tools/launch.sh). The arguments go to the program:
#   bash Tools/run.sh +sandbox 1
set -euo pipefail
cd "$(dirname "$0")/.."
source Tools/env.sh

bash Tools/install-deps.sh

cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DENGINE_TESTS=OFF -DENGINE_BENCHMARKS=ON
cmake --build build/release -j "$jobs" --target Fennowick

bash Tools/launch.sh build/release/Fennowick "$@"
