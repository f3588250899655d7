#!/usr/bin/env bash
# Installs the packages, builds the engine, its tests and its benchmarks under AddressSanitizer and
# UndefinedBehaviorSanitizer, runs every test (the benchmarks are only built), runs the core tests
# again on optimised core code (faults the optimiser exposes, such as dropped stores into destroyed
# objects), and runs every fuzz target for a few seconds on its corpus.
# Each test suite runs as one process (ENGINE_TEST_SUITES), its cases sharing the start-up, except in
# Tests_platform_X11 and Tests_Fennowick_X11, whose cases each run in a process of their own, each on
# a virtual X display of its own.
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
# fraction of the default linker's time. The programs' line tables are written zlib-compressed
# (-gz at the link), a tenth of each program's size: some 45 programs each link the whole engine,
# and the build folder filled a CI machine's disk. The objects stay as they were, so the compiler
# cache still serves them. The sanitizers' symbolizer and gdb read compressed tables (a sanitizer's
# stack trace still shows file:line).
quick=(-DCMAKE_C_FLAGS_DEBUG=-g1 -DCMAKE_CXX_FLAGS_DEBUG=-g1 -DCMAKE_EXE_LINKER_FLAGS="-fuse-ld=lld -gz")

# The tests run under the sanitizers, one ctest per suite.
# The benchmarks are built here, on the engine the tests already need, and not run.
# It also compiles every engine file in one unit (syntax only): a file-local name that two files
# define fails here, before a later file brings the two into one batch.
# The core tests are built a second time, they and the core code optimised (Tests_core_optimised,
# their suites named Optimised.*), on the rest of the engine as built here.
cmake -S . -B build/test -G Ninja -DENGINE_SANITIZE=ON -DENGINE_TESTS=ON -DENGINE_TEST_SUITES=ON "${quick[@]}" \
  "${launcher[@]}" -DCMAKE_BUILD_TYPE=Debug -DENGINE_BENCHMARKS=ON -DENGINE_BATCH_CHECK=ON -DENGINE_OPTIMISED_TESTS=core
cmake --build build/test -j "$jobs"

(cd build/test && ctest --output-on-failure -j "$jobs" --timeout 300)

bash Tools/fuzz.sh 5
