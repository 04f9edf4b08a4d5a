#!/usr/bin/env bash
# A log series with its last number full: the file copy stops with one warning on the console,
# the console copy goes on, and no file grows past the cap.
set -euo pipefail
bin=$1
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
cap=52428800
today=$(date +%Y-%m-%d)

# case: the last file of the day is full at start; or the one before it fills up while running.
for case in start running; do
  home="$root/$case"
  logs="$home/.brontal/logs"
  mkdir -p "$home/tools" "$logs"
  for u in kill ps lsof pkill xdg-open; do
    printf '#!/bin/sh\nexit 1\n' >"$home/tools/$u"
    chmod +x "$home/tools/$u"
  done
  truncate -s $cap "$logs/brontal-$today-4294967295.log"
  [ "$case" = running ] && truncate -s $((cap - 100)) "$logs/brontal-$today-4294967294.log"
  printf '%s\n' '{"id":1,"cmd":"get_openclaw_startup_status"}' '{"id":2,"cmd":"get_connection_status"}' |
    HOME="$home" "$bin" --tools "$home/tools" >"$home/out" 2>"$home/err"
  python3 - "$case" "$home" "$logs" "$today" "$cap" <<'PY'
import os, sys
case, home, logs, today, cap = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4], int(sys.argv[5])
err = open(os.path.join(home, "err"), encoding="utf-8").read()
out = open(os.path.join(home, "out"), encoding="utf-8").read().splitlines()
assert len(out) == 2, out
warnings = [l for l in err.splitlines() if l.startswith("[Logger]")]
if case == "start":
    assert warnings == ["[Logger] Failed to initialize rotating log file: no free log file sequence number left"], warnings
else:
    assert warnings == [f"[Logger] Logging to file: {logs}/brontal-{today}-4294967294.log",
                        "[Logger] Failed to write to the log file: no free log file sequence number left"], warnings
assert "[App] exit: OpenClaw cleanup already handled, skip" in err, "the console copy goes on"
sizes = {n: os.path.getsize(os.path.join(logs, n)) for n in os.listdir(logs)}
assert all(s <= cap for s in sizes.values()), sizes
assert sizes[f"brontal-{today}-4294967295.log"] == cap, sizes
assert len(sizes) == (1 if case == "start" else 2), sizes
PY
done
echo ok
