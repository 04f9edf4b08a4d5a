#!/usr/bin/env bash
# Builds the fuzz targets with clang and libFuzzer in a build tree of their own, then runs each
# for a bounded time from its seed corpus in fuzz/corpus/<name>/. New inputs go to the build tree;
# a crash leaves its input there (copy it into the corpus when mending it) and fails the run.
# Usage: scripts/fuzz.sh [BUILD_DIR] [SECONDS_EACH] [JOBS]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-fuzz}
seconds=${2:-20}
jobs=${3:-$(nproc)}
export CCACHE_BASEDIR=$PWD CCACHE_NOHASHDIR=1
start=$(date +%s)
CXX=clang++-16 cmake -S . -B "$build" -G Ninja -DBRONTAL_FUZZ=ON -DBRONTAL_BUILD_SHELL=OFF \
  -DBRONTAL_BUILD_TESTS=OFF >"$build.configure.log" 2>&1 || { cat "$build.configure.log"; exit 1; }
rm -f "$build.configure.log"
cmake --build "$build" -j "$jobs" --target fuzz_targets
built=$(date +%s)

failed=()
for seeds in fuzz/corpus/*/; do
  name=$(basename "$seeds")
  work="$build/fuzz-runs/$name"
  mkdir -p "$work/corpus" "$work/crashes"
  if "$build/fuzz/fuzz_$name" "$work/corpus" "$seeds" -max_total_time="$seconds" -timeout=10 \
       -rss_limit_mb=2048 -max_len=8192 -print_final_stats=1 -artifact_prefix="$work/crashes/" \
       >"$work/log" 2>&1; then
    echo "fuzz $name: $(grep -o 'stat::number_of_executed_units: [0-9]*' "$work/log" | grep -o '[0-9]*$') runs, no crash"
  else
    echo "fuzz $name: FAILED (log: $work/log, input in $work/crashes/)"
    tail -n 40 "$work/log"
    failed+=("$name")
  fi
done
end=$(date +%s)
echo "fuzz: build $((built - start)) s, runs $((end - built)) s"
[ ${#failed[@]} -eq 0 ] || { echo "fuzz targets that failed: ${failed[*]}"; exit 1; }
