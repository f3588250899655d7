#!/usr/bin/env bash
# Builds the libFuzzer targets of Fuzz/ with clang (build/fuzz), writes their seed corpora and runs
# each target for SECONDS (default 10) on its corpus, JOBS targets at a time (default: every core).
# Inputs found along the way stay in build/fuzz/corpus/TARGET; an input that fails a target is
# kept in build/fuzz/crashes/TARGET/ and the script fails.
#   Tools/fuzz.sh [SECONDS] [TARGET...]
set -euo pipefail
cd "$(dirname "$0")/.."

# clang and its fuzzing runtime come with the engine's packages.
bash Tools/install-deps.sh

seconds=${1:-10}
shift $(( $# > 0 ? 1 : 0 ))
jobs=${JOBS:-$(nproc)}
build=build/fuzz

launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
# The engine and the tests' support compile as one batch each: about 40% less build time than
# batches of eight, and the fuzz build is always built from scratch in CI.
cmake -S Fuzz -B "$build" -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_UNITY_BUILD_BATCH_SIZE=0 \
  "${launcher[@]}" >/dev/null
cmake --build "$build" -j "$jobs"

rm -rf "$build/seeds"
"$build/FuzzSeeds" "$build/seeds"
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  mapfile -t targets < "$build/targets.txt"
fi

export FUZZ_BUILD=$PWD/$build FUZZ_SECONDS=$seconds
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0
export LSAN_OPTIONS=suppressions=$PWD/Fuzz/lsan.supp:print_suppressions=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

# One target: its own scratch, home and log, so that runs side by side never meet.
run() {
  local target=$1 dir=$FUZZ_BUILD
  rm -rf "$dir/scratch/$target"
  mkdir -p "$dir/corpus/$target" "$dir/crashes/$target" "$dir/scratch/$target/tmp" "$dir/scratch/$target/home" "$dir/logs"
  local status=0
  (cd "$dir/scratch/$target" &&
    TMPDIR=$PWD/tmp HOME=$PWD/home XDG_DATA_HOME=$PWD/home "$dir/$target" \
      -max_total_time="$FUZZ_SECONDS" -timeout=20 -print_final_stats=1 \
      -artifact_prefix="$dir/crashes/$target/" "$dir/corpus/$target" "$dir/seeds/$target") \
    >"$dir/logs/$target.log" 2>&1 || status=$?
  local inputs
  inputs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$dir/logs/$target.log")
  if [ "$status" -eq 0 ]; then
    echo "$target: ${inputs:-0} inputs, clean"
  else
    echo "$target: FAILED after ${inputs:-?} inputs (log: $dir/logs/$target.log)"
    return 1
  fi
}
export -f run

printf '%s\n' "${targets[@]}" | xargs -P "$jobs" -I{} bash -c 'run "$1"' _ {}
