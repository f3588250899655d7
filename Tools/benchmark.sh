#!/usr/bin/env bash
# Installs the packages, builds the engine in the release configuration and runs its benchmark
# suite, shown as one table of each benchmark beside its baseline (medians of several repetitions).
set -euo pipefail
cd "$(dirname "$0")/.."
source Tools/env.sh

bash Tools/install-deps.sh

cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DENGINE_TESTS=OFF -DENGINE_BENCHMARKS=ON
cmake --build build/release -j "$jobs"

results=build/release/benchmark-results
rm -rf "$results"
mkdir -p "$results"
for bench in build/release/Benchmarks/Bench_*; do
  echo "Running $(basename "$bench")..." >&2
  # The programs' own console lines are not part of the table.
  "$bench" --benchmark_repetitions=7 --benchmark_min_time=0.05 --benchmark_report_aggregates_only=true \
    --benchmark_out="$results/$(basename "$bench").json" --benchmark_out_format=json >/dev/null
done
python3 Tools/benchmark-table.py Benchmarks/baselines.txt "$results"/*.json
