#!/usr/bin/env bash
# Runs the sanitizer build's tests. Every report also goes to a file, so one that a test driver
# swallowed (a child's stderr it never reads) still fails the run.
set -euo pipefail
build=$1
jobs=${2:-$(nproc)}
reports="$(cd "$build" && pwd)/sanitizer-reports"
rm -rf "$reports"
mkdir -p "$reports"
export ASAN_OPTIONS="detect_leaks=1:strict_init_order=1:log_path=$reports/asan:log_exe_name=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:log_path=$reports/ubsan:log_exe_name=1"
# The stand-ins' own tests run no native code: the normal build runs them.
status=0
(cd "$build" && ctest --output-on-failure -j "$jobs" -E '^standin_') || status=$?
if compgen -G "$reports/*" >/dev/null; then
  for f in "$reports"/*; do
    echo "== $f"
    head -c 20000 "$f"
  done
  echo "sanitizer reports found" >&2
  exit 1
fi
exit $status
