#!/usr/bin/env bash
# Installs the packages, builds the engine in the release configuration and runs it.
# Until the sample program exists, what runs is the engine's benchmark suite.
set -euo pipefail
cd "$(dirname "$0")/.."

bash Tools/install-deps.sh

cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DENGINE_TESTS=OFF -DENGINE_BENCHMARKS=ON
cmake --build build/release -j "$(nproc)"

for bench in build/release/Benchmarks/Bench_*; do
  "$bench" --benchmark_min_time=0.05
done
