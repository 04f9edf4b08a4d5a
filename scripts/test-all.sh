#!/usr/bin/env bash
# `make test` once the normal build is done. The normal suite runs while the sanitizer tree builds
# beside it; then the sanitizer suite runs while the fuzz targets run beside it. The suites print
# as they run; the side jobs write logs of their own, printed when they end (the build's only if
# it fails). Any part that fails fails the run; the summary gives each part's result and time.
# Usage: scripts/test-all.sh TEST_BUILD ASAN_BUILD JOBS FUZZ_SECONDS
set -uo pipefail
cd "$(dirname "$0")/.."
test_build=$1 asan_build=$2 jobs=$3 fuzz_seconds=$4
logs=$test_build/test-logs
rm -rf "$logs"
mkdir -p "$logs"

summary=()
passed=0 failed=0
# note PART STATUS SECONDS [LOG]: records a part's outcome; a suite's or the fuzzing's counts come
# from its log, a part without counts counts as one.
note() {
  local part=$1 rc=$2 took=$3 log=${4:-} p=0 f=0
  if [ -n "$log" ] && [ -f "$log" ]; then
    if line=$(grep -Eo '[0-9]+ tests failed out of [0-9]+' "$log" | tail -n 1) && [ -n "$line" ]; then
      f=${line%% *}
      p=$((${line##* } - f))
    else
      p=$(grep -c '^fuzz .*: .* no crash$' "$log")
      f=$(grep -c '^fuzz .*: FAILED' "$log")
    fi
  fi
  if [ "$rc" -ne 0 ] && [ "$f" -eq 0 ]; then f=1; fi
  passed=$((passed + p)) failed=$((failed + f))
  summary+=("$(printf '%-18s %-6s %4d s' "$part" "$([ "$rc" -eq 0 ] && echo ok || echo FAILED)" "$took")")
}

# timed LOG COMMAND...: runs COMMAND with its output in LOG and its seconds in LOG.seconds.
timed() {
  local log=$1 start=$SECONDS rc=0
  shift
  "$@" >"$log" 2>&1 || rc=$?
  echo $((SECONDS - start)) >"$log.seconds"
  return $rc
}

banner() { printf '\n==== %s\n' "$*"; }

# Lower priority for the side jobs: the suites' tests keep their timings.
t0=$(date +%s)
timed "$logs/sanitizer-build.log" nice -n 10 bash scripts/build-sanitized.sh "$asan_build" "$jobs" &
build_pid=$!

banner "normal suite ($test_build)"
(cd "$test_build" && ctest --output-on-failure -j "$jobs") 2>&1 | tee "$logs/normal-suite.log"
note "normal suite" "$?" $(($(date +%s) - t0)) "$logs/normal-suite.log"

wait "$build_pid"
build_rc=$?
note "sanitizer build" "$build_rc" "$(cat "$logs/sanitizer-build.log.seconds")"
if [ "$build_rc" -ne 0 ]; then
  banner "sanitizer build FAILED (log: $logs/sanitizer-build.log)"
  tail -n 60 "$logs/sanitizer-build.log"
else
  t1=$(date +%s)
  timed "$logs/fuzz.log" nice -n 10 bash scripts/fuzz.sh "$asan_build" "$fuzz_seconds" "$jobs" &
  fuzz_pid=$!
  banner "sanitizer suite ($asan_build)"
  bash scripts/test-sanitized.sh "$asan_build" "$jobs" 2>&1 | tee "$logs/sanitizer-suite.log"
  note "sanitizer suite" "$?" $(($(date +%s) - t1)) "$logs/sanitizer-suite.log"
  wait "$fuzz_pid"
  fuzz_rc=$?
  banner "fuzzing (log: $logs/fuzz.log)"
  grep -v '^\[[0-9]*/[0-9]*\]\|^ninja: ' "$logs/fuzz.log"
  note "fuzzing" "$fuzz_rc" "$(cat "$logs/fuzz.log.seconds")" "$logs/fuzz.log"
fi

banner "make test: $(($(date +%s) - t0)) s after the normal build"
printf '%s\n' "${summary[@]}"
echo "total: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
