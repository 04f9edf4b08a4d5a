#!/usr/bin/env bash
# Runs every fuzz target of the sanitizer tree for a bounded time from its seed corpus in
# fuzz/corpus/<name>/, JOBS targets at a time. New inputs go to the build tree; a crash leaves its
# input there (copy it into the corpus when mending it) and fails the run.
# Usage: scripts/fuzz.sh [BUILD_DIR] [SECONDS_EACH] [JOBS]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-asan}
seconds=${2:-20}
jobs=${3:-$(nproc)}
start=$(date +%s)
bash scripts/build-sanitized.sh "$build" "$jobs" fuzz_targets
built=$(date +%s)

run_one() {
  local name=$1 seeds=fuzz/corpus/$1/ work="$build/fuzz-runs/$1"
  mkdir -p "$work/corpus" "$work/crashes"
  rm -f "$work/failed"
  if "$build/fuzz/fuzz_$name" "$work/corpus" "$seeds" -max_total_time="$seconds" -timeout=10 \
       -rss_limit_mb=2048 -max_len=8192 -print_final_stats=1 -artifact_prefix="$work/crashes/" \
       >"$work/log" 2>&1; then
    echo "fuzz $name: $(grep -o 'stat::number_of_executed_units: [0-9]*' "$work/log" | grep -o '[0-9]*$') runs, no crash" >"$work/result"
  else
    { echo "fuzz $name: FAILED (log: $work/log, input in $work/crashes/)"; tail -n 40 "$work/log"; } >"$work/result"
    touch "$work/failed"
  fi
}

# Side by side, at most JOBS at once; the results are printed in the corpus's order.
names=()
for seeds in fuzz/corpus/*/; do names+=("$(basename "$seeds")"); done
for name in "${names[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n || true; done
  run_one "$name" &
done
wait
failed=()
for name in "${names[@]}"; do
  cat "$build/fuzz-runs/$name/result"
  [ ! -e "$build/fuzz-runs/$name/failed" ] || failed+=("$name")
done
end=$(date +%s)
echo "fuzz: build $((built - start)) s, runs $((end - built)) s"
[ ${#failed[@]} -eq 0 ] || { echo "fuzz targets that failed: ${failed[*]}"; exit 1; }
