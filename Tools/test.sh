#!/usr/bin/env bash
# Installs the packages, builds the engine, its tests and its benchmarks under AddressSanitizer and
# UndefinedBehaviorSanitizer, runs every test (the benchmarks are only built), runs the core tests
# again in an optimised sanitizer build (faults the optimiser exposes, such as dropped stores into
# destroyed objects), and runs every fuzz target for a few seconds on its corpus.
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

# The builds are most of the run's time. Line tables are all the sanitizers' stack traces need
# (the full debug information made the test programs about 150 MB each), and lld links them in a
# fraction of the default linker's time.
quick=(-DCMAKE_C_FLAGS_DEBUG=-g1 -DCMAKE_CXX_FLAGS_DEBUG=-g1 -DCMAKE_EXE_LINKER_FLAGS=-fuse-ld=lld)

# Both builds run the tests under the sanitizers, one ctest per suite.
common=(-G Ninja -DENGINE_SANITIZE=ON -DENGINE_TESTS=ON -DENGINE_TEST_SUITES=ON "${quick[@]}" "${launcher[@]}")

# The benchmarks are built here, on the engine the tests already need, and not run.
# It also compiles every engine file in one unit (syntax only): a file-local name that two files
# define fails here, before a later file brings the two into one batch.
cmake -S . -B build/test "${common[@]}" -DCMAKE_BUILD_TYPE=Debug -DENGINE_BENCHMARKS=ON -DENGINE_BATCH_CHECK=ON
cmake --build build/test -j "$jobs"

# -O2: the optimiser drops stores into destroyed objects from -O1 on, and -O3 took about 40% more
# compile time on the instrumented tests. Only the core code is optimised there, the code those
# tests run; the rest of the engine is only linked in.
cmake -S . -B build/test-optimised "${common[@]}" -DCMAKE_BUILD_TYPE=Release \
  "-DCMAKE_CXX_FLAGS_RELEASE=-O2 -DNDEBUG" "-DCMAKE_C_FLAGS_RELEASE=-O2 -DNDEBUG" -DENGINE_OPTIMISE_ONLY=core
cmake --build build/test-optimised -j "$jobs" --target Tests_core

(cd build/test && ctest --output-on-failure -j "$jobs" --timeout 300)
# Only the core program is built there; the others' placeholders are left out.
(cd build/test-optimised && ctest --output-on-failure -j "$jobs" --timeout 300 -E '_NOT_BUILT$')

bash Tools/fuzz.sh 5
