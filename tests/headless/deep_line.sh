#!/usr/bin/env bash
# Lines nested far too deep (in the id, in an argument) are refused as unparsable, and the
# driver goes on answering the lines after them.
set -euo pipefail
bin=$1
# shellcheck source=tool_home.sh
source "$(dirname "$0")/tool_home.sh"
trap 'rm -rf "$home"' EXIT

python3 - >"$home/in" <<'PY'
deep = "[" * 100000 + "]" * 100000
print('{"id":%s,"cmd":"get_openclaw_startup_status"}' % deep)
print('{"id":2,"cmd":"get_connection_status","args":{"x":%s}}' % deep)
print('{"id":3,"cmd":"get_openclaw_startup_status"}')
PY
status=0
HOME="$home" "$bin" --tools "$home/tools" <"$home/in" >"$home/out" 2>"$home/err" || status=$?
[ "$status" -eq 0 ] || { echo "driver ended with status $status"; tail -c 2000 "$home/err"; exit 1; }

python3 - "$home" <<'PY'
import json, os, sys
home = sys.argv[1]
got = [json.loads(l) for l in open(os.path.join(home, "out"), encoding="utf-8").read().splitlines()]
assert got == [{"id": 3, "ok": True, "result": "NotStarted"}], f"stdout was {got}"
err = open(os.path.join(home, "err"), encoding="utf-8").read()
assert err.count("[headless] ignoring input line that is not a JSON object: ") == 2, err[-2000:]
PY
