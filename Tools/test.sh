#!/usr/bin/env bash
# Installs the packages, builds the engine and its tests under AddressSanitizer and
# UndefinedBehaviorSanitizer, runs every test, checks that the benchmarks build in the
# release configuration, and runs every fuzz target for a few seconds on its corpus.
set -euo pipefail
cd "$(dirname "$0")/.."

bash Tools/install-deps.sh

jobs=$(nproc)
cmake -S . -B build/test -G Ninja -DCMAKE_BUILD_TYPE=Debug -DENGINE_SANITIZE=ON -DENGINE_TESTS=ON
cmake --build build/test -j "$jobs"

cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DENGINE_TESTS=OFF -DENGINE_BENCHMARKS=ON
cmake --build build/release -j "$jobs"

cd build/test
ctest --output-on-failure -j "$jobs" --timeout 300

cd ../..
bash Tools/fuzz.sh 5
