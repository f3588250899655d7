#!/usr/bin/env bash
# Installs the packages, builds the engine and its tests under AddressSanitizer and
# UndefinedBehaviorSanitizer, runs every test, runs the core tests again in an optimised
# sanitizer build (faults the optimiser exposes, such as dropped stores into destroyed objects),
# checks that the benchmarks build (in that optimised build, which they would otherwise need a
# third engine build for), and runs every fuzz target for a few seconds on its corpus.
# Each test suite runs as one process (ENGINE_TEST_SUITES): its cases share the start-up.
set -euo pipefail
cd "$(dirname "$0")/.."
source Tools/env.sh

bash Tools/install-deps.sh

# A compiler cache, where one is installed, makes repeated runs cheap.
launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi

cmake -S . -B build/test -G Ninja -DCMAKE_BUILD_TYPE=Debug -DENGINE_SANITIZE=ON -DENGINE_TESTS=ON \
  -DENGINE_TEST_SUITES=ON "${launcher[@]}"
cmake --build build/test -j "$jobs"

cmake -S . -B build/test-optimised -G Ninja -DCMAKE_BUILD_TYPE=Release -DENGINE_SANITIZE=ON -DENGINE_TESTS=ON \
  -DENGINE_TEST_SUITES=ON -DENGINE_BENCHMARKS=ON "${launcher[@]}"
cmake --build build/test-optimised -j "$jobs" --target Tests_core AllBenchmarks

(cd build/test && ctest --output-on-failure -j "$jobs" --timeout 300)
# Only the core program is built there; the others' placeholders are left out.
(cd build/test-optimised && ctest --output-on-failure -j "$jobs" --timeout 300 -E '_NOT_BUILT$')

bash Tools/fuzz.sh 5
