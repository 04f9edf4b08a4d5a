#!/usr/bin/env bash
# The first calls a reviewer makes: answers on stdout only, the log in the temporary home.
set -euo pipefail
bin=$1
# shellcheck source=tool_home.sh
source "$(dirname "$0")/tool_home.sh"
trap 'rm -rf "$home"' EXIT

printf '%s\n' '{"id":1,"cmd":"get_openclaw_startup_status"}' '{"sleep_ms":50}' \
  '{"id":2,"cmd":"get_connection_status"}' '{"id":3,"cmd":"Get_device_serial"}' '' \
  '{"id":"x","cmd":"abort_chat"}' |
  HOME="$home" "$bin" --tools "$home/tools" >"$home/out" 2>"$home/err"

python3 - "$home" <<'PY'
import datetime, json, os, re, stat, sys
home = sys.argv[1]
lines = open(os.path.join(home, "out"), encoding="utf-8").read().splitlines()
got = [json.loads(l) for l in lines]
want = [
    {"id": 1, "ok": True, "result": "NotStarted"},
    {"id": 2, "ok": True, "result": {"message": "Client not initialized", "status": "disconnected"}},
    {"id": 3, "ok": False, "error": "command Get_device_serial not found"},
    {"id": "x", "ok": False, "error": "invalid args `runId` for command `abort_chat`: command abort_chat missing required key runId"},
]
assert got == want, f"stdout was {got}"
assert lines[0] == '{"id":1,"ok":true,"result":"NotStarted"}', lines[0]

data = os.path.join(home, ".brontal")
assert stat.S_IMODE(os.stat(data).st_mode) == 0o700, oct(os.stat(data).st_mode)
today = datetime.date.today().strftime("%Y-%m-%d")
log = os.path.join(data, "logs", f"brontal-{today}-001.log")
assert os.path.isfile(log), os.listdir(os.path.join(data, "logs"))
text = open(log, encoding="utf-8").read()
assert text.endswith("\n")
pattern = re.compile(r"^\[\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}Z\] \[(ERROR|WARN|INFO|DEBUG)\] .*$")
for line in text.splitlines():
    assert pattern.match(line), f"bad log line: {line!r}"
for needed in ["[INFO] [App] exit-requested: cleaning up OpenClaw...",
               "[INFO] [App] [exit-requested] No managed OpenClaw pidfile process found",
               "[INFO] [App] exit: OpenClaw cleanup already handled, skip"]:
    assert needed in text, f"missing {needed!r} in log:\n{text}"
err = open(os.path.join(home, "err"), encoding="utf-8").read()
assert f"[Logger] Logging to file: {log}\n" in err, err
assert "[App] exit: OpenClaw cleanup already handled, skip" in err, "console copy goes to stderr"
PY
echo ok
