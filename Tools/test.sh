#!/usr/bin/env bash
# Installs the packages, builds the engine and its tests under AddressSanitizer and
# UndefinedBehaviorSanitizer, runs every test, runs the core tests again in an optimised
# sanitizer build (faults the optimiser exposes, such as dropped stores into destroyed objects),
# checks that the benchmarks build in the release configuration, and runs every fuzz target for a
# few seconds on its corpus.
set -euo pipefail
cd "$(dirname "$0")/.."
source Tools/env.sh

bash Tools/install-deps.sh

cmake -S . -B build/test -G Ninja -DCMAKE_BUILD_TYPE=Debug -DENGINE_SANITIZE=ON -DENGINE_TESTS=ON
cmake --build build/test -j "$jobs"

cmake -S . -B build/test-optimised -G Ninja -DCMAKE_BUILD_TYPE=Release -DENGINE_SANITIZE=ON -DENGINE_TESTS=ON
cmake --build build/test-optimised -j "$jobs" --target Tests_core

cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DENGINE_TESTS=OFF -DENGINE_BENCHMARKS=ON
cmake --build build/release -j "$jobs"

(cd build/test && ctest --output-on-failure -j "$jobs" --timeout 300)
# Only the core program is built there; the others' placeholders are left out.
(cd build/test-optimised && ctest --output-on-failure -j "$jobs" --timeout 300 -E '_NOT_BUILT$')

bash Tools/fuzz.sh 5
