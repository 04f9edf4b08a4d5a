#!/usr/bin/env bash
# FIFOs in place of the files the commands read: every call is answered at once with its read
# error (none waits for a writer), the other commands keep answering, and SIGTERM still ends it.
set -euo pipefail
bin=$1
# shellcheck source=tool_home.sh
source "$(dirname "$0")/tool_home.sh"
cleanup() {
  [ -n "${holder:-}" ] && kill "$holder" 2>/dev/null || true
  [ -n "${pid:-}" ] && kill -KILL "$pid" 2>/dev/null || true
  rm -rf "$home"
}
trap cleanup EXIT

data="$home/.brontal"
mkdir -p -m 700 "$data/openclaw-weixin"
mkfifo "$data/exec-approvals.json" "$data/.openclaw.json" "$data/openclaw-weixin/accounts.json"
mkfifo "$home/in"
HOME="$home" "$bin" --tools "$home/tools" <"$home/in" >"$home/out" 2>"$home/err" &
pid=$!
sleep 600 >"$home/in" &  # keeps the input open
holder=$!
payload='{"baseurl":"http://x","bot_token":"t","ilink_bot_id":"b1","ilink_user_id":"u1"}'
{
  # More calls than there are worker threads.
  for i in 1 2 3 4 5 6; do echo "{\"id\":$i,\"cmd\":\"get_security_settings\"}"; done
  echo '{"id":7,"cmd":"is_weixin_plugin_enabled"}'
  echo "{\"id\":8,\"cmd\":\"save_weixin_config\",\"args\":{\"payload\":$payload}}"
  echo '{"id":9,"cmd":"get_connection_status"}'
} >"$home/in"
for _ in $(seq 100); do [ "$(grep -c '"id":' "$home/out" || true)" -ge 9 ] && break; sleep 0.05; done

kill -TERM "$pid"
status=0
for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.05; done
if kill -0 "$pid" 2>/dev/null; then echo "SIGTERM did not end it"; cat "$home/out"; exit 1; fi
wait "$pid" || status=$?
pid=
[ "$status" -eq 0 ] || { echo "exit status $status"; cat "$home/err"; exit 1; }

python3 - "$home" <<'PY'
import json, os, sys
home = sys.argv[1]
data = os.path.join(home, ".brontal")
got = {m["id"]: m for m in map(json.loads, open(os.path.join(home, "out"), encoding="utf-8")) if "id" in m}
assert sorted(got) == list(range(1, 10)), f"answered {sorted(got)}"
approvals = os.path.join(data, "exec-approvals.json")
for i in range(1, 7):
    assert got[i] == {"id": i, "ok": False, "error": f"failed to read {approvals}: not a regular file"}, got[i]
assert got[7] == {"id": 7, "ok": True, "result": False}, got[7]
assert got[8] == {"id": 8, "ok": False, "error": "读取配置失败: not a regular file"}, got[8]
assert got[9]["ok"] is True, got[9]
err = open(os.path.join(home, "err"), encoding="utf-8").read()
assert "[Weixin] 读取账户索引失败: not a regular file, 使用空列表" in err, err[-2000:]
assert "[Weixin] 读取 .openclaw.json 失败: not a regular file" in err, err[-2000:]
PY
echo ok
