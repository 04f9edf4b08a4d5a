#!/usr/bin/env python3
"""The start-up, model, chat, session, node, approval and skill commands through brontal-headless
against the gateway stand-in.

Usage: commands_test.py STAGE_DIR CASE   (CASE: bootstrap | not_shipped | model | table | approvals | rerun | pick |
                                     late_token | foreign_port)
The broad kill is a recording double (--tools); kill, ps and lsof are the system's.
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from headless_driver import DOUBLE, Driver, check, fail  # noqa: E402

STAGE = os.path.abspath(sys.argv[1])
CASE = sys.argv[2]

STEPS = [
    ("check-install", "检查 OpenClaw 运行时", "OpenClaw 运行时检查通过"),
    ("write-config", "写入 OpenClaw 配置", "OpenClaw 配置已就绪"),
    ("start-process", "启动 OpenClaw 进程", "OpenClaw 进程已启动"),
    ("wait-ready", "等待 OpenClaw 网关就绪", "OpenClaw 网关已就绪"),
    ("repair-auth", "修复 OpenClaw 内部权限链路", "OpenClaw 内部权限链路已校验"),
    ("connect-ws", "连接 OpenClaw 网关", "OpenClaw 网关连接成功"),
]
BOOTSTRAP_EVENTS = [e for step, run, done in STEPS for e in (
    {"step": step, "message": run, "status": "running"},
    {"step": step, "message": done, "status": "done"})] + [{"step": "ready", "message": "启动完成", "status": "done"}]


def progress(d):
    return [e["payload"] for e in d.events if e["event"] == "bootstrap-progress"]


def bootstrapped(extra_env=None):
    d = Driver(STAGE, extra_env)
    r = d.call("bootstrap_openclaw")
    check(r == {"ok": True, "result": None}, f"bootstrap: {r}")
    return d


def case_bootstrap():
    d = bootstrapped()
    check(progress(d) == BOOTSTRAP_EVENTS, f"events: {progress(d)}")
    r = d.call("get_openclaw_startup_status")
    check(r == {"ok": True, "result": "Ready"}, f"status: {r}")
    d.close()


def case_not_shipped():
    # A copy of the stage without the gateway package; the real stage stays as it is.
    tmp = tempfile.mkdtemp(prefix="brontal-stage-")
    try:
        stage = os.path.join(tmp, "stage")
        shutil.copytree(STAGE, stage, symlinks=True)
        shutil.rmtree(os.path.join(stage, "Resources", "openclaw"))
        d = Driver(stage)
        r = d.call("bootstrap_openclaw")
        check(r["ok"] is False, f"bootstrap: {r}")
        err = r["error"]
        short = "OpenClaw 未打包，请先执行构建流程"
        check(err.startswith(short), err)
        logs = os.path.join(d.data, "logs")
        log = os.path.join(logs, sorted(os.listdir(logs))[-1])
        check(err.endswith("日志：" + log), f"{err!r} does not end with the log {log!r}")
        check(progress(d) == [{"step": "check-install", "message": "检查 OpenClaw 运行时", "status": "running"},
                              {"step": "check-install", "message": short, "status": "failed"}], progress(d))
        r = d.call("get_openclaw_startup_status")
        check(r == {"ok": True, "result": {"Failed": err}}, f"status: {r}")
        check(not os.path.exists(os.path.join(d.data, "openclaw-gateway.pid.json")), "a gateway was started")
        d.close()
    finally:
        shutil.rmtree(tmp, ignore_errors=True)


def case_model():
    d = bootstrapped()
    before = len(d.methods())
    r = d.call("set_model_config", {"providerKey": "", "modelId": "vendor/m-1"})
    check(r == {"ok": True, "result": None}, f"set_model_config: {r}")
    with open(os.path.join(d.data, ".openclaw.json"), encoding="utf-8") as f:
        config = json.load(f)
    primary = config["agents"]["defaults"]["model"]["primary"]
    check(primary == "kv/m-1", f"primary model {primary!r}")
    patches = [p for m, p in d.methods()[before:] if m == "sessions.patch"]
    check(patches == [{"key": "agent:main:main", "model": "kv/vendor/m-1"}], f"patches: {patches}")
    d.close()


MAIN = "agent:main:main"
NODES = [{"nodeId": "node-1", "displayName": "Build box", "connected": True}]


def sent(d, before):
    return d.methods()[before:]


def case_table():
    d = bootstrapped({"OPENCLAW_STANDIN_NODES": json.dumps(NODES), "OPENCLAW_STANDIN_CHAT_DELTAS": "hi"})
    approvals_file = os.path.join(d.data, "exec-approvals.json")

    def no_approvals_file():
        if os.path.exists(approvals_file):
            os.remove(approvals_file)

    def strict_approvals_file():
        with open(approvals_file, "w") as f:
            json.dump({"version": 1, "defaults": {"security": "deny", "ask": "always"}, "agents": {}}, f)

    def nulls(key):
        return {"key": key, "execHost": None, "execNode": None, "execSecurity": None, "execAsk": None}

    def node(key, security, ask):
        return {"key": key, "execHost": "node", "execNode": "node-1", "execSecurity": security, "execAsk": ask}

    def run_id(r):
        return r["ok"] and isinstance(r["result"], str) and len(r["result"]) > 0

    def unknown_approval(r):
        return r == {"ok": False, "error": "approval expired or not found"}

    sessions_list = lambda limit: ("sessions.list", {"includeGlobal": False, "includeUnknown": False,
                                                     "includeDerivedTitles": True, "includeLastMessage": True,
                                                     "limit": limit})
    # (command, args, what the stand-in must have received, a check of the answer, set-up)
    cases = [
        ("send_chat_ws", {"message": "hello"}, [("chat.send", {"sessionKey": MAIN, "message": "hello"})], run_id),
        ("send_to_openclaw", {"message": "pic", "userId": "u", "messageId": "m", "sessionKey": "  s1 ",
                              "attachments": [{"type": "image", "mimeType": "image/png", "fileName": "a.png",
                                               "content": "AAAA"}]},
         [("chat.send", {"sessionKey": "s1", "message": "pic", "attachments": [
             {"type": "image", "mimeType": "image/png", "fileName": "a.png", "content": "AAAA"}]})], run_id),
        ("send_to_openclaw", {"message": "x", "userId": "u", "messageId": "m", "attachments": []},
         [("chat.send", {"sessionKey": MAIN, "message": "x"})], run_id),
        ("send_to_openclaw", {"message": "x", "messageId": "m"}, [], lambda r: r["ok"] is False),
        ("abort_chat", {"runId": "run-1", "sessionKey": " s1 "},
         [("chat.abort", {"sessionKey": "s1", "runId": "run-1"})], lambda r: r == {"ok": True, "result": None}),
        ("get_chat_history", {"limit": 7}, [("chat.history", {"sessionKey": MAIN, "limit": 7})],
         lambda r: r["ok"] and r["result"]["sessionKey"] == MAIN),
        ("get_chat_history", {}, [], lambda r: r["ok"] is False),
        ("list_chat_sessions", {}, [sessions_list(50)], lambda r: r["ok"] and "sessions" in r["result"]),
        ("list_chat_sessions", {"limit": 0}, [sessions_list(0)], lambda r: r["ok"]),
        ("create_chat_session", {"label": "  Trip  "}, [("sessions.create", {"key": "<new>", "label": "Trip"})],
         lambda r: r["ok"] and r["result"]["entry"]["label"] == "Trip"),
        ("create_chat_session", {"label": "   "}, [("sessions.create", {"key": "<new>"})], lambda r: r["ok"]),
        ("reset_chat_session", {"sessionKey": " s1 "}, [("sessions.reset", {"key": "s1", "reason": "reset"})],
         lambda r: r["ok"] and r["result"]["key"] == "s1"),
        ("delete_chat_session", {"sessionKey": " s1 "}, [("sessions.delete", {"key": "s1", "deleteTranscript": True})],
         lambda r: r["ok"] and r["result"]["deleted"] is True),
        ("delete_chat_session", {}, [("sessions.delete", {"key": MAIN, "deleteTranscript": True})],
         lambda r: r == {"ok": False, "error": "the main session cannot be deleted"}),
        ("list_openclaw_nodes", {}, [("node.list", {})], lambda r: r["ok"] and r["result"]["nodes"] == NODES),
        ("get_openclaw_ws_status", {}, [], lambda r: r == {"ok": True, "result": {"connected": True, "error": None}}),
        ("set_chat_exec_target", {"sessionKey": " s2 ", "nodeId": "   "}, [("sessions.patch", nulls("s2"))],
         lambda r: r["ok"], strict_approvals_file),
        ("set_chat_exec_target", {"nodeId": None}, [("sessions.patch", nulls(MAIN))], lambda r: r["ok"]),
        ("set_chat_exec_target", {"nodeId": " node-1 "},
         [("config.get", {}), ("sessions.patch", node(MAIN, "allowlist", "on-miss"))],
         lambda r: r["ok"], no_approvals_file),
        ("set_chat_exec_target", {"sessionKey": "s2", "nodeId": "node-1"},
         [("config.get", {}), ("sessions.patch", node("s2", "deny", "always"))], lambda r: r["ok"],
         strict_approvals_file),
        ("resolve_exec_approval", {"id": "plugin:abc", "decision": "deny"},
         [("plugin.approval.resolve", {"id": "plugin:abc", "decision": "deny"})], unknown_approval),
        ("resolve_exec_approval", {"id": "PLUGIN:abc", "decision": "deny"},
         [("exec.approval.resolve", {"id": "PLUGIN:abc", "decision": "deny"}),
          ("plugin.approval.resolve", {"id": "PLUGIN:abc", "decision": "deny"})], unknown_approval),
        ("resolve_exec_approval", {"id": " e1 ", "decision": "maybe"},
         [("exec.approval.resolve", {"id": " e1 ", "decision": "maybe"})],
         lambda r: r == {"ok": False, "error": "invalid decision: maybe"}),
        ("get_skills_list", {}, [("skills.status", {})],
         lambda r: r["ok"] and [s["skillKey"] for s in r["result"]["skills"]] == ["weather", "github", "notes"]
         and r["result"]["skills"][1]["emoji"] is None and list(r["result"]) == ["workspaceDir", "managedSkillsDir", "skills"]),
        ("toggle_skill", {"skillKey": " weather", "enabled": False},
         [("skills.update", {"skillKey": " weather", "enabled": False})],
         lambda r: r == {"ok": False, "error": "unknown skill:  weather"}),
        ("toggle_skill", {"skillKey": "weather", "enabled": False},
         [("skills.update", {"skillKey": "weather", "enabled": False})], lambda r: r == {"ok": True, "result": None}),
        ("pick_skill_directory", {}, [], lambda r: r == {"ok": False,
                                                         "error": "打开文件夹选择器失败: folder chooser unavailable"}),
    ]
    new_keys = []
    for case in cases:
        cmd, args, want, answer_ok = case[:4]
        if len(case) > 4:
            case[4]()
        before = len(d.methods())
        print(cmd, json.dumps(args), flush=True)
        r = d.call(cmd, args)
        got = sent(d, before)
        for (m, p), (wm, wp) in zip(got, want):
            if m == "chat.send":
                # The run id the command answers is the turn's idempotency key.
                p = dict(p)
                check(p.pop("idempotencyKey", None) == r.get("result"), f"{cmd}: run id {r} vs {got}")
                wp = dict(wp, deliver=False)
            if wp.get("key") == "<new>":
                key = p.get("key", "")
                check(key.startswith("agent:main:brontal-") and len(key) == len("agent:main:brontal-") + 36, key)
                new_keys.append(key)
                wp = dict(wp, key=key)
            check((m, p) == (wm, wp), f"{cmd} {args}: sent {(m, p)}, want {(wm, wp)}")
        check(len(got) == len(want), f"{cmd} {args}: sent {got}, want {want}")
        check(answer_ok(r), f"{cmd} {args}: answered {r}")
    check(len(set(new_keys)) == 2, f"new session keys {new_keys}")
    # The skills report after the toggle.
    r = d.call("get_skills_list")
    check(r["result"]["skills"][0]["disabled"] is True, r)
    d.close()


def gateway_events(d, name):
    return [e["payload"]["payload"] for e in d.events
            if e["event"] == "openclaw-gateway-event" and e["payload"]["event"] == name]


def case_approvals():
    # Approvals the gateway asked for, answered on each route; each id can be answered once.
    d = bootstrapped()
    cases = [  # (chat script, the methods sent, in order)
        ("/approval", ["exec.approval.resolve"]),
        ("/approval plugin", ["plugin.approval.resolve"]),
        ("/approval plugin-bare", ["exec.approval.resolve", "plugin.approval.resolve"]),
    ]
    for script, want in cases:
        requested = "exec.approval.requested" if script == "/approval" else "plugin.approval.requested"
        seen = len(gateway_events(d, requested))
        check(d.call("send_chat_ws", {"message": script})["ok"], script)
        for _ in range(250):
            if len(gateway_events(d, requested)) > seen:
                break
            time.sleep(0.02)
            d.call("get_openclaw_ws_status")  # reads the events that came meanwhile
        asked = gateway_events(d, requested)[seen:]
        check(len(asked) == 1, f"{script}: {asked}")
        approval_id = asked[0]["id"]
        before = len(d.methods())
        r = d.call("resolve_exec_approval", {"id": approval_id, "decision": "allow-once"})
        check(r == {"ok": True, "result": {"ok": True, "id": approval_id, "decision": "allow-once"}}, f"{script}: {r}")
        got = sent(d, before)
        check(got == [(m, {"id": approval_id, "decision": "allow-once"}) for m in want], f"{script}: sent {got}")
        again = d.call("resolve_exec_approval", {"id": approval_id, "decision": "deny"})
        check(again["ok"] is False, f"{script}: answered twice: {again}")
    d.close()


def case_rerun():
    # A gateway that pairs its own backend device: the repair reads the grant and runs nothing.
    d = bootstrapped({"OPENCLAW_STANDIN_BACKEND": "granted"})
    first = progress(d)
    check(first == BOOTSTRAP_EVENTS, f"events: {first}")
    with open(os.path.join(d.data, ".openclaw.json"), encoding="utf-8") as f:
        config = json.load(f)
    config["gateway"]["marker"] = "stale"
    with open(os.path.join(d.data, ".openclaw.json"), "w", encoding="utf-8") as f:
        json.dump(config, f)
    with open(os.path.join(d.data, "openclaw-gateway.pid.json"), encoding="utf-8") as f:
        pid = json.load(f)["pid"]
    r = d.call("bootstrap_openclaw")
    check(r == {"ok": True, "result": None}, f"second bootstrap: {r}")
    second = progress(d)[len(first):]
    want = [dict(e, message="OpenClaw 已在运行") if e["step"] == "start-process" and e["status"] == "done" else e
            for e in BOOTSTRAP_EVENTS]
    check(second == want, f"second run: {second}")
    with open(os.path.join(d.data, "openclaw-gateway.pid.json"), encoding="utf-8") as f:
        check(json.load(f)["pid"] == pid, "the held gateway was replaced")
    with open(os.path.join(d.data, ".openclaw.json"), encoding="utf-8") as f:
        check("marker" not in json.load(f)["gateway"], "the configuration was not rewritten")
    check(d.call("get_openclaw_startup_status") == {"ok": True, "result": "Ready"}, "status")
    logs = os.path.join(d.data, "logs")
    with open(os.path.join(logs, sorted(os.listdir(logs))[-1]), encoding="utf-8") as f:
        log = f.read()
    check("Repairing backend gateway device scopes" not in log, "the repair ran with the grant in place")
    d.close()


def case_late_token():
    # A gateway client made before the first start wrote the token: later attempts send the token.
    d = Driver(STAGE)
    r = d.call("get_openclaw_ws_status")
    check(r["ok"] is False, f"status without a gateway: {r}")
    time.sleep(4)
    d.call("bootstrap_openclaw")  # its connect step may fail: the client is still waiting
    time.sleep(8)
    r = d.call("bootstrap_openclaw")
    check(r == {"ok": True, "result": None}, f"second bootstrap: {r}")
    r = d.call("send_chat_ws", {"message": "hello"})
    check(r["ok"] is True, f"chat after the second bootstrap: {r}")
    d.close()


def case_foreign_port():
    # Another program on the gateway's port never gets the gateway token.
    peer_script = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "client", "peer.mjs")
    peer = subprocess.Popen(["node", peer_script, json.dumps({"port": 18889})], stdin=subprocess.PIPE,
                            stdout=subprocess.PIPE, text=True)
    try:
        check(json.loads(peer.stdout.readline()) == {"port": 18889}, "the peer listens")
        d = Driver(STAGE)
        os.makedirs(d.data, exist_ok=True)
        with open(os.path.join(d.data, ".openclaw.json"), "w", encoding="utf-8") as f:
            json.dump({"gateway": {"auth": {"token": "gw-secret-token-1234"}}}, f)
        r = d.call("get_openclaw_ws_status")
        check(r == {"ok": False, "error": "OpenClaw connection timeout"}, f"status: {r}")
        err = d.close()
    finally:
        peer.stdin.close()
        seen = peer.stdout.read()
        peer.wait(timeout=30)
    check('"open"' in seen, f"the client never reached the peer: {seen}")
    check("gw-secret-token-1234" not in seen and '"recv"' not in seen, f"the peer got frames: {seen}")
    check("is held by another process (pid %d)" % peer.pid in err, "no warning in the log")


def case_pick():
    for flag, want in ((["--pick-folder", "  /tmp/some skill  "], "/tmp/some skill"), (["--pick-folder-cancel"], None)):
        home = tempfile.mkdtemp(prefix="brontal-pick-")
        tools = os.path.join(home, "tools")
        os.makedirs(tools)
        with open(os.path.join(tools, "pkill"), "w") as f:
            f.write(DOUBLE)
        os.chmod(os.path.join(tools, "pkill"), 0o755)
        try:
            p = subprocess.run([os.path.join(STAGE, "bin", "brontal-headless"), "--tools", tools, *flag],
                               input='{"id":1,"cmd":"pick_skill_directory"}\n', capture_output=True, text=True,
                               env=dict(os.environ, HOME=home), timeout=60)
            got = [json.loads(l) for l in p.stdout.splitlines()]
            check(got == [{"id": 1, "ok": True, "result": want}], f"{flag}: {got}")
        finally:
            shutil.rmtree(home, ignore_errors=True)


{"bootstrap": case_bootstrap, "not_shipped": case_not_shipped, "model": case_model, "table": case_table,
 "approvals": case_approvals, "rerun": case_rerun, "pick": case_pick,
 "late_token": case_late_token, "foreign_port": case_foreign_port}[CASE]()
print("ok")
