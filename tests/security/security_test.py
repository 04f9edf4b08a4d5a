#!/usr/bin/env python3
"""get_security_settings and save_security_settings through brontal-headless.

Usage: security_test.py STAGE_DIR CASE   (CASE: offline | save | refusals)
The stand-in's record shows what reached the gateway; jq, stat and sha256sum check the texts
and files as another program would see them.
"""
import json
import os
import re
import subprocess
import sys
import urllib.request

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import headless_driver  # noqa: E402
from headless_driver import check  # noqa: E402

STAGE = os.path.abspath(sys.argv[1])
CASE = sys.argv[2]
MAIN = "agent:main:main"
DEFAULT_BINS = ["jq", "cut", "uniq", "head", "tail", "tr", "wc"]
WARNING = "OpenClaw config 暂不可用："


class Driver(headless_driver.Driver):
    def __init__(self):
        super().__init__(STAGE)
        self.approvals = os.path.join(self.data, "exec-approvals.json")


def switches(values):
    req = urllib.request.Request("http://127.0.0.1:18889/standin/switches", data=json.dumps(values).encode(),
                                 headers={"Content-Type": "application/json"}, method="POST")
    with urllib.request.urlopen(req, timeout=10) as r:
        check(r.status == 200, f"switches {values}: {r.status}")


def run(*argv, stdin=None):
    return subprocess.run(argv, input=stdin, capture_output=True, text=True, check=True).stdout


def sha256(path):
    return run("sha256sum", path).split()[0]


def settings(host="node", bins=None, security="deny", ask="always"):
    return {
        "sandbox": {"mode": "non-main", "workspaceAccess": "ro"},
        "exec": {"host": host, "security": security, "ask": ask, "askFallback": "deny", "autoAllowSkills": False,
                 "safeBins": bins if bins is not None else ["jq"]},
        "elevated": {"enabled": False, "defaultLevel": "ask", "allowFromConfigured": False},
        "approvals": {"forwardToChat": True},
    }


def bootstrapped():
    d = Driver()
    r = d.call("bootstrap_openclaw")
    check(r == {"ok": True, "result": None}, f"bootstrap: {r}")
    return d


def case_offline():
    d = Driver()
    r = d.call("get_security_settings")
    check(r["ok"], f"get: {r}")
    res = r["result"]
    check(list(res) == ["settings", "openclawConnected", "openclawConfigPath", "openclawConfigHash",
                        "execApprovalsPath", "warnings"], f"keys: {list(res)}")
    check(res["settings"]["exec"]["safeBins"] == DEFAULT_BINS, res["settings"])
    check(res["openclawConnected"] is False and res["openclawConfigPath"] is None
          and res["openclawConfigHash"] is None, res)
    check(res["execApprovalsPath"] == d.approvals, res["execApprovalsPath"])
    check(len(res["warnings"]) == 1 and res["warnings"][0].startswith(WARNING)
          and len(res["warnings"][0]) > len(WARNING), res["warnings"])
    r = d.call("save_security_settings", {"settings": settings()})
    # The first attempt made the client, so this one waits for it instead.
    check(r == {"ok": False, "error": "OpenClaw not connected"}, f"save: {r}")
    check(not os.path.exists(d.approvals), "a failed save wrote the exec-approvals file")
    d.close()


def case_save():
    d = bootstrapped()
    before = len(d.methods())
    r = d.call("save_security_settings", {"settings": settings(bins=[" jq", "", "jq"])})
    check(r["ok"], f"save: {r}")
    sent = d.methods()[before:]
    check([m for m, _ in sent] == ["config.get", "config.set", "sessions.patch", "config.get"], sent)

    raw = sent[1][1]["raw"]
    check(raw == run("jq", "-S", ".", stdin=raw)[:-1] and not raw.endswith("\n"), f"raw is not sorted jq text:\n{raw}")
    config = json.loads(raw)
    check(config["tools"]["exec"]["host"] == "gateway" and config["tools"]["exec"]["safeBins"] == ["jq"], config)
    check("auth" in config.get("gateway", {}), f"the gateway's own settings were lost: {list(config)}")
    check(sent[2][1] == {"key": MAIN, "execSecurity": "deny", "execAsk": "always"}, sent[2])

    check(run("stat", "-c", "%a", d.approvals).strip() == "600", "exec-approvals.json mode")
    with open(d.approvals, "rb") as f:
        body = f.read()
    check(body.endswith(b"}\n") and not body.endswith(b"\n\n"), f"final line feeds: {body[-3:]!r}")
    doc = json.loads(body)
    check(re.fullmatch(r"[0-9a-f]{64}", doc["socket"]["token"]) is not None, doc["socket"])
    check(doc["defaults"] == {"security": "deny", "ask": "always", "askFallback": "deny", "autoAllowSkills": False}, doc)

    res = r["result"]
    config_file = os.path.join(d.data, ".openclaw.json")
    check(res["openclawConfigHash"] == sha256(config_file), f"answer hash {res['openclawConfigHash']}")
    check(res["openclawConfigHash"] != sent[1][1]["baseHash"], "the answer quotes the old hash")
    check(res["settings"]["exec"]["host"] == "gateway" and res["settings"]["exec"]["safeBins"] == ["jq"], res)

    r = d.call("get_security_settings")
    check(r["ok"] and r["result"]["settings"] == res["settings"] and r["result"]["warnings"] == [], f"get: {r}")

    # Leaving out a read-only field is still refused.
    bad = settings()
    del bad["elevated"]["allowFromConfigured"]
    r = d.call("save_security_settings", {"settings": bad})
    check(r == {"ok": False, "error": "invalid args `settings` for command `save_security_settings`: "
                                      "missing field `allowFromConfigured`"}, f"missing field: {r}")
    d.close()


def case_refusals():
    d = bootstrapped()
    r = d.call("save_security_settings", {"settings": settings()})
    check(r["ok"], f"first save: {r}")
    written = sha256(d.approvals)

    # (switches, error the save answers: exact text or prefix)
    cases = [
        ({"CONFIG_GET": "stale-hash"}, ("prefix", "failed to save openclaw config: ")),
        ({"CONFIG_GET": "no-hash"}, ("exact", "OpenClaw config hash missing; reload and retry")),
        ({"CONFIG_GET": "no-config"}, ("exact", "OpenClaw config missing; reload and retry")),
        ({"FAIL_METHODS": "sessions.patch"},
         ("exact", "OpenClaw config 已保存，但默认聊天会话策略刷新失败: sessions.patch failed (stand-in switch)")),
    ]
    for sw, (kind, text) in cases:
        switches(sw)
        r = d.call("save_security_settings", {"settings": settings(security="full", ask="off")})
        switches({k: None for k in sw})
        check(r["ok"] is False, f"{sw}: {r}")
        check(r["error"] == text if kind == "exact" else r["error"].startswith(text), f"{sw}: {r}")
        check(sha256(d.approvals) == written, f"{sw}: exec-approvals.json changed")

    # A key given twice inside the settings is refused before anything is sent or written.
    before = len(d.methods())
    text = json.dumps({"settings": settings(security="full", ask="off")})
    twice = text.replace('"host": "node"', '"host": "node", "host": "sandbox"', 1)
    check(twice != text, "the repeated key was not written")
    r = d.call_text("save_security_settings", twice)
    check(r == {"ok": False, "error": "invalid args `settings` for command `save_security_settings`: "
                                      "duplicate field `host`"}, f"repeated key: {r}")
    check(d.methods()[before:] == [], f"a refused save reached the gateway: {d.methods()[before:]}")
    check(sha256(d.approvals) == written, "a refused save changed exec-approvals.json")

    # A save whose "sessions.patch" fails never creates the file.
    os.remove(d.approvals)
    switches({"FAIL_METHODS": "sessions.patch"})
    r = d.call("save_security_settings", {"settings": settings()})
    switches({"FAIL_METHODS": None})
    check(r["ok"] is False and not os.path.exists(d.approvals), f"patch failure wrote the file: {r}")

    # Without a hash the settings still show, connected.
    switches({"CONFIG_GET": "no-hash"})
    r = d.call("get_security_settings")
    switches({"CONFIG_GET": None})
    check(r["ok"] and r["result"]["openclawConnected"] is True and r["result"]["openclawConfigHash"] is None, r)

    # A second "config.get" that fails: saved, answered with the warning.
    switches({"CONFIG_GET_FAIL_FROM": "2"})
    r = d.call("save_security_settings", {"settings": settings()})
    switches({"CONFIG_GET_FAIL_FROM": None})
    check(r["ok"] and r["result"]["openclawConnected"] is False and len(r["result"]["warnings"]) == 1
          and r["result"]["warnings"][0].startswith(WARNING + "config.get failed"), f"second config.get: {r}")
    check(os.path.exists(d.approvals), "the save did not write the file")
    d.close()


{"offline": case_offline, "save": case_save, "refusals": case_refusals}[CASE]()
print("PASS", CASE)
