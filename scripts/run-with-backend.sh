#!/usr/bin/env bash
# `make run`: the app with the backend stand-in beside it on 127.0.0.1:18080.
# Usage: run-with-backend.sh APP STANDIN_DIR [APP ARGUMENTS...]
# The stand-in is stopped by its pid when the app ends. It also reads a pipe that only this
# script holds and exits when the pipe closes, so it cannot outlive a killed script either.
set -u
app=$1 standin=$2
shift 2
if [ ! -x "$app" ]; then
  echo "$app is not built in this version; build/stage/bin/brontal-headless drives the core (see README.md)"
  exit 1
fi

exec {lifeline}> >(exec node "$standin/server.mjs" --exit-with-stdin)
standin_pid=$!
stop_standin() {
  kill "$standin_pid" 2>/dev/null
  wait "$standin_pid" 2>/dev/null
}
trap stop_standin EXIT

for _ in $(seq 50); do
  ss -Hltnp 'sport = :18080' 2>/dev/null | grep -q "pid=$standin_pid," && break
  if ! kill -0 "$standin_pid" 2>/dev/null; then
    echo "the backend stand-in did not start (is 127.0.0.1:18080 in use?)" >&2
    exit 1
  fi
  sleep 0.1
done

# Started in the background so that this script can pass on a stop signal at once; the app
# runs its own clean-up for each of them.
"$app" "$@" {lifeline}>&- <&0 &
app_pid=$!
for sig in INT TERM HUP; do
  trap "kill -$sig $app_pid 2>/dev/null" "$sig"
done
while :; do
  wait "$app_pid"
  status=$?
  kill -0 "$app_pid" 2>/dev/null || break
done
exit "$status"
