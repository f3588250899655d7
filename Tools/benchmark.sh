#!/usr/bin/env bash
# Installs the packages, builds the engine in the release configuration and runs its benchmark
# suite, shown as one table of each benchmark beside its baseline (medians of several repetitions).
set -euo pipefail
cd "$(dirname "$0")/.."
source Tools/env.sh

bash Tools/install-deps.sh

# Google Benchmark from Debian's source package of the installed version, built in release mode
# with the benchmarks: Debian's library is a build without NDEBUG that warns so in every report.
# The source index is fetched once into a private apt state; the system's sources stay as they are.
library=$PWD/build/benchmark-library
version=$(dpkg-query -W -f='${Version}' libbenchmark-dev)
if [ ! -f "$library/$version/CMakeLists.txt" ]; then
  rm -rf "$library"
  mkdir -p "$library/apt/lists/partial" "$library/apt/sources.list.d"
  # Both forms of the system's sources, whichever of them it has: deb822 files (a fresh Debian 12)
  # and one-line lists (/etc/apt/sources.list on machines upgraded from earlier releases).
  for sources in /etc/apt/sources.list.d/*.sources; do
    if [ -f "$sources" ]; then
      sed 's/^Types:.*/Types: deb-src/' "$sources" >"$library/apt/sources.list.d/$(basename "$sources")"
    fi
  done
  for sources in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    if [ -f "$sources" ]; then
      sed -n 's/^[[:space:]]*deb[[:space:]]/deb-src /p' "$sources"
    fi
  done >"$library/apt/sources.list"
  apt=(apt-get -q -o Dir::Etc::SourceList="$library/apt/sources.list" -o Dir::Etc::SourceParts="$library/apt/sources.list.d"
       -o Dir::State::Lists="$library/apt/lists" -o APT::Sandbox::User=root)
  "${apt[@]}" update >/dev/null
  (cd "$library" && "${apt[@]}" source --download-only "benchmark=$version" >/dev/null)
  dpkg-source --no-check -x "$library"/benchmark_*.dsc "$library/$version" >/dev/null
fi

cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DENGINE_TESTS=OFF -DENGINE_BENCHMARKS=ON \
  -DENGINE_BENCHMARK_SOURCE="$library/$version"
cmake --build build/release -j "$jobs"

results=build/release/benchmark-results
rm -rf "$results"
mkdir -p "$results"
# The programs' own console lines are not part of the table. The results keep every repetition
# beside the medians: a repetition that refused to time shows only there.
run() {
  local bench=$1 out=$2
  shift 2
  "$bench" --benchmark_repetitions=7 --benchmark_min_time=0.05 \
    --benchmark_out="$out" --benchmark_out_format=json "$@" >/dev/null
}
# The terrain's GPU passes and frames run on two llvmpipe threads, the count their aims are set
# for; the other GL benchmarks on the one the stage gives.
twothreads='Clipmap|Normals|Terrain(First|Moving)Frame|TerrainCameraRender|GLTerrainFrame'
# Only the two sides of each pair run (a benchmark without a baseline is run by hand), in as
# many processes as the pairs' options ask: a side of an "alone" pair in one of its own, pairs
# with their own repetitions together, the terrain's GL work on two threads. See
# Tools/benchmark-table.py --runs.
for bench in build/release/Benchmarks/Bench_*; do
  name=$(basename "$bench")
  echo "Running $name..." >&2
  regex=
  options=()
  if [[ $name == Bench_opengl* ]]; then
    # Google Benchmark sizes a repetition by the main thread's CPU time, a small share of a GL
    # draw's real time on llvmpipe (a third to a fiftieth), while the table reads real time:
    # 0.01 s of it is still about the 0.05 s of real time the other programs' repetitions take,
    # and the plain CPU work in these programs (uniforms, records) runs thousands of iterations.
    options=(--benchmark_min_time=0.01)
    [ "$name" = Bench_opengl ] && regex=$twothreads
  fi
  "$bench" --benchmark_list_tests >"$results/$name.list"
  while IFS=';' read -r tag repetitions threads filter; do
    # A program that fails says so and leaves its pairs without results in the table.
    (
      [ -n "$threads" ] && export LP_NUM_THREADS=$threads
      run "$bench" "$results/$name$tag.json" "${options[@]}" ${repetitions:+--benchmark_repetitions=$repetitions} \
        --benchmark_filter="$filter"
    ) || echo "$name$tag failed with status $?" >&2
  done < <(python3 Tools/benchmark-table.py --runs Benchmarks/baselines.txt "$regex" <"$results/$name.list")
done
# The table fails the run when a pair has no ratio: a side refused to time or has no result.
python3 Tools/benchmark-table.py Benchmarks/baselines.txt "$results"/*.json
