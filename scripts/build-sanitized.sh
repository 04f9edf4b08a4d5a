#!/usr/bin/env bash
# Configures and builds the sanitizer tree: clang with AddressSanitizer, UndefinedBehaviorSanitizer
# and LeakSanitizer, every library also instrumented for libFuzzer, so one build serves the
# sanitized tests and the fuzz targets. No window.
# Usage: scripts/build-sanitized.sh [BUILD_DIR] [JOBS] [TARGET...]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-asan}
jobs=${2:-$(nproc)}
shift $(($# < 2 ? $# : 2))
# Clones of the same commit share their cache entries.
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$PWD} CCACHE_NOHASHDIR=1
cmake -S . -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++-16 -DBRONTAL_BUILD_SHELL=OFF \
  -DBRONTAL_SANITIZE=ON -DBRONTAL_FUZZ=ON >"$build.configure.log" 2>&1 || { cat "$build.configure.log"; exit 1; }
rm -f "$build.configure.log"
targets=()
for t in "$@"; do targets+=(--target "$t"); done
cmake --build "$build" -j "$jobs" "${targets[@]}"
