#!/usr/bin/env bash
# A signal is an exit request: the clean-up runs and the driver ends although input stays open.
set -euo pipefail
bin=$1
# shellcheck source=tool_home.sh
source "$(dirname "$0")/tool_home.sh"
cleanup() {
  [ -n "${holder:-}" ] && kill "$holder" 2>/dev/null || true
  rm -rf "$home"
}
trap cleanup EXIT

for sig in TERM INT HUP; do
  rm -rf "$home/.brontal"
  mkfifo "$home/in"
  HOME="$home" "$bin" --tools "$home/tools" <"$home/in" >"$home/out" 2>"$home/err" &
  pid=$!
  sleep 600 >"$home/in" &  # keeps the input open
  holder=$!
  echo '{"id":1,"cmd":"get_connection_status"}' >"$home/in"
  for _ in $(seq 100); do grep -q '"id":1' "$home/out" && break; sleep 0.05; done
  kill -s "$sig" "$pid"
  status=0
  wait "$pid" || status=$?
  kill "$holder" 2>/dev/null || true
  wait "$holder" 2>/dev/null || true
  holder=
  rm -f "$home/in"
  [ "$status" -eq 0 ] || { echo "SIG$sig: exit status $status"; cat "$home/err"; exit 1; }
  grep -q '\[App\] exit-requested: cleaning up OpenClaw...' "$home/err" || { echo "SIG$sig: no clean-up"; cat "$home/err"; exit 1; }
  grep -q '\[App\] exit: OpenClaw cleanup already handled, skip' "$home/err" || { echo "SIG$sig: no skip line"; exit 1; }
done
echo ok
