#!/usr/bin/env bash
# Installs the packages, builds the sample program in the release configuration with its folder of
# data (build/release/Fennowick/) and runs it (Tools/launch.sh) from the folder this ran in, where a
# relative path among the arguments is found. The arguments go to the program:
#   bash Tools/run.sh +sandbox 1
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/Tools/env.sh"

bash "$root/Tools/install-deps.sh"

cmake -S "$root" -B "$root/build/release" -G Ninja -DCMAKE_BUILD_TYPE=Release -DENGINE_TESTS=OFF -DENGINE_BENCHMARKS=ON
cmake --build "$root/build/release" -j "$jobs" --target Fennowick

bash "$root/Tools/launch.sh" "$root/build/release/Fennowick" "$@"
