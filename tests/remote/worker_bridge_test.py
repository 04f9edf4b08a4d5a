#!/usr/bin/env python3
"""Remote workers joined to the local gateway as nodes, through brontal-headless with the gateway and
backend stand-ins and a started backend link.

Usage: worker_bridge_test.py STAGE_DIR BACKEND_SERVER_MJS CASE   (CASE: node | refused)
"""
import base64
import hashlib
import json
import os
import stat
import sys
import time
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import remote_test  # noqa: E402
from remote_test import Backend, check, fail, started, wait_for  # noqa: E402

CASE = sys.argv[3]
GATEWAY_URL = "http://127.0.0.1:18889/standin/"
HELLO = {"type": "worker_node_hello", "source_device_id": "+42",
         "payload": {"worker": {"displayName": " W1 ", "platform": "windows"}}}
ENDED = "[worker-bridge] local OpenClaw node session for worker 42 ended: "


class Driver(remote_test.Driver):
    """Keeps the time each log line arrived, for the gaps between warnings."""

    def _read_err(self):
        self.times = []
        for line in self.proc.stderr:
            with self.lock:
                self.log.append(line.rstrip("\n"))
                self.times.append(time.time())

    def logged_at(self, text):
        with self.lock:
            return [t for t, l in zip(self.times, self.log) if text in l]


remote_test.Driver = Driver  # started() makes ours


def gateway(path, body=None):
    data = None if body is None else json.dumps(body).encode()
    req = urllib.request.Request(GATEWAY_URL + path, data=data, method="GET" if body is None else "POST",
                                 headers={"Content-Type": "application/json"})
    try:
        with urllib.request.urlopen(req, timeout=10) as r:
            return json.loads(r.read())
    except urllib.error.HTTPError as e:
        return {"status": e.code, "body": e.read().decode(errors="replace")}


def nodes():
    return gateway("state")["nodes"]


def gateway_records(d, kind):
    if not os.path.exists(d.record):
        return []
    out = []
    for line in open(d.record, encoding="utf-8"):
        r = json.loads(line)
        if r.get("kind") == kind:
            out.append(r)
    return out


def b64url(text):
    return base64.urlsafe_b64decode(text + "=" * (-len(text) % 4))


def case_node():
    backend = Backend()
    d = started(backend)
    wait_for("the link to open", lambda: d.logged("Gateway WebSocket connected"))
    backend.control("push", {"message": HELLO})
    node = wait_for("node W1", lambda: [n for n in nodes() if n.get("displayName") == "W1"], 15)[0]
    check(node["platform"] == "win32", f"node: {node}")
    connects = [c for c in gateway_records(d, "connect") if c["params"].get("role") == "node"]
    check(len(connects) == 1 and connects[0]["signatureVerified"] is True, f"node connects: {connects}")

    folder = os.path.join(d.data, "worker-node-bridge")
    path = os.path.join(folder, "openclaw-device-42.json")
    check(stat.S_IMODE(os.stat(path).st_mode) == 0o600, f"identity mode {oct(os.stat(path).st_mode)}")
    check(stat.S_IMODE(os.stat(folder).st_mode) == 0o700, f"folder mode {oct(os.stat(folder).st_mode)}")
    identity = json.load(open(path, encoding="utf-8"))
    public_key = b64url(identity["public_key"])
    check(len(public_key) == 32, f"public key of {len(public_key)} bytes")
    check(identity["device_id"] == hashlib.sha256(public_key).hexdigest(), f"device id {identity['device_id']}")
    check(node["nodeId"] == identity["device_id"], f"listed as {node['nodeId']}")

    # The gateway's request goes to the worker through the backend; its answer comes back unchanged.
    result = {"id": "inv-1", "nodeId": node["nodeId"], "ok": True, "payload": {"stdout": "hi\n", "exitCode": 0}}
    backend.control("worker", {"payload": result})
    request = {"id": "inv-1", "nodeId": node["nodeId"], "command": "system.run", "params": {"command": ["echo", "hi"]}}
    r = gateway("node-invoke", {"nodeId": node["nodeId"], "payload": request})
    check(r.get("ok") is True, f"node-invoke: {r}")
    sent = wait_for("worker_node_invoke", lambda: [f for f in backend.frames() if f.get("type") == "worker_node_invoke"])
    check(sent == [{"payload": request, "target_device_id": 42, "type": "worker_node_invoke"}], f"sent: {sent}")
    raw = [e["text"] for e in backend.record("frame") if e.get("json", {}).get("type") == "worker_node_invoke"]
    check(raw[0].startswith('{"payload":') and '"target_device_id":42,' in raw[0], f"frame text: {raw}")
    got = wait_for("node.invoke.result", lambda: [r for r in gateway_records(d, "request")
                                                  if r["method"] == "node.invoke.result"])
    check(got[0]["params"] == result, f"result: {got[0]['params']}")
    wait_for("the result log", lambda: d.logged(
        "[worker-bridge] invoke result from worker 42: id=inv-1 ok=true command_error="))

    # The worker's events reach the gateway as they came; another worker's do not.
    event = {"event": "exec.finished", "payloadJSON": "{\"ok\":true}"}
    backend.control("push", {"message": {"type": "worker_node_event", "source_device_id": "43", "payload": {"x": 1}}})
    backend.control("push", {"message": {"type": "worker_node_event", "source_device_id": "42", "payload": event}})
    got = wait_for("node.event", lambda: [r for r in gateway_records(d, "request") if r["method"] == "node.event"])
    check([r["params"] for r in got] == [event], f"events: {got}")

    # A goodbye takes the node off the list at once.
    bye_at = time.time()
    backend.control("push", {"message": {"type": "worker_node_bye", "source_device_id": 42}})
    wait_for("the node to leave", lambda: not nodes(), 1.5)
    check(time.time() - bye_at < 1.5, "the node stayed")
    wait_for("the bye log", lambda: d.logged("[worker-bridge] worker 42 suspended: worker reported node disconnect"))

    # A hello brings it back, the backend's "offline" for that device takes it away again.
    backend.control("push", {"message": HELLO})
    wait_for("node W1 again", lambda: nodes(), 15)
    backend.control("push", {"message": {"type": "device_status", "device_id": 42, "status": "offline"}})
    wait_for("the offline log", lambda: d.logged("[worker-bridge] worker 42 suspended: worker websocket disconnected"))
    wait_for("the node to leave when offline", lambda: not nodes(), 2)

    # The backend link going down suspends it, and sign-out ends the bridge.
    backend.control("push", {"message": HELLO})
    wait_for("node W1 again", lambda: nodes(), 15)
    backend.control("close", {})
    wait_for("the suspension", lambda: d.logged("[worker-bridge] worker 42 suspended: main gateway websocket disconnected"))
    wait_for("the node to leave again", lambda: not nodes(), 2)
    wait_for("the link again", lambda: len(backend.record("connect")) == 2, 10)
    backend.control("push", {"message": HELLO})
    wait_for("node W1 a third time", lambda: nodes(), 15)
    r = d.call("cleanup_client")
    check(r == {"ok": True, "result": None}, f"cleanup_client: {r}")
    wait_for("the sign-out suspension", lambda: d.logged("[worker-bridge] worker 42 suspended: signed out"))
    wait_for("the node to leave at sign-out", lambda: not nodes(), 2)
    d.close()
    backend.stop()


def case_refused():
    backend = Backend()
    d = started(backend)
    wait_for("the link to open", lambda: d.logged("Gateway WebSocket connected"))
    check("switches" in gateway("switches", {"NODE_CONNECT": "refuse"}), "switch not set")
    backend.control("push", {"message": HELLO})
    # 1 + 2 + 4 + 8 s, well inside the 45 s after which the worker counts as stale.
    stamps = wait_for("five warnings", lambda: len(d.logged_at(ENDED)) >= 5 and d.logged_at(ENDED), 25)
    lines = d.logged(ENDED)
    check(lines[0].endswith(ENDED + "node connect refused by the stand-in"), f"warning: {lines[0]}")
    gaps = [round(b - a, 2) for a, b in zip(stamps, stamps[1:])]
    print("gaps between the warnings:", gaps)
    for gap, want in zip(gaps, [1, 2, 4, 8]):
        check(abs(gap - want) < 0.6, f"gaps {gaps}")
    d.close()
    backend.stop()


CASES = {"node": case_node, "refused": case_refused}
try:
    CASES[CASE]()
except SystemExit:
    raise
except Exception as e:  # an assertion of the stand-ins' answers
    fail(repr(e))
print("PASS", CASE)
