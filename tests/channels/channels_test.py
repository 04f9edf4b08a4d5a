#!/usr/bin/env python3
"""The Weixin and Feishu commands through brontal-headless against the stand-ins.

Usage: channels_test.py STAGE_DIR STANDINS_DIR CASE
CASE: weixin_qrcode | weixin_save | weixin_timeout | weixin_port_taken | feishu
"""
import atexit
import base64
import glob
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
import urllib.request

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import headless_driver  # noqa: E402
from headless_driver import check  # noqa: E402

STAGE = os.path.abspath(sys.argv[1])
STANDINS = os.path.abspath(sys.argv[2])
CASE = sys.argv[3]


class Standin:
    """One Weixin or Feishu stand-in on a free port, stopped when the driver ends."""

    def __init__(self, name, env=None, record=None):
        e = dict(os.environ)
        prefix = name.upper() + "_STANDIN_"
        for k, v in (env or {}).items():
            e[prefix + k] = v
        if record:
            e[prefix + "RECORD"] = record
        self.proc = subprocess.Popen(["node", os.path.join(STANDINS, name, "server.mjs"), "--port", "0"],
                                     stdout=subprocess.PIPE, text=True, env=e)
        atexit.register(self.stop)
        line = self.proc.stdout.readline()
        check("listening on " in line, f"{name} stand-in: {line!r}")
        self.url = line.split("listening on ")[1].strip()
        self.record = record

    def switches(self, values):
        req = urllib.request.Request(self.url + "/standin/switches", data=json.dumps(values).encode(),
                                     headers={"Content-Type": "application/json"}, method="POST")
        urllib.request.urlopen(req).read()

    def requests(self):
        if not self.record or not os.path.exists(self.record):
            return []
        return [json.loads(line) for line in open(self.record, encoding="utf-8")]

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            self.proc.wait(timeout=10)


class Driver(headless_driver.Driver):
    def __init__(self, extra_env=None):
        super().__init__(STAGE, extra_env)

    def ok(self, cmd, args=None):
        r = self.call(cmd, args)
        check(r.get("ok") is True, f"{cmd}: {str(r)[:2000]}")
        return r["result"]

    def starts(self):
        """The gateway stand-in's start reports, one for each start."""
        if not os.path.exists(self.record):
            return []
        return [r for r in map(json.loads, open(self.record, encoding="utf-8")) if r.get("kind") == "start"]

    def logs(self):
        text = ""
        for p in glob.glob(os.path.join(self.data, "logs", "*")):
            with open(p, encoding="utf-8", errors="replace") as f:
                text += f.read()
        return text

    def close(self):
        """Ends the app and answers its log files' text, read before the HOME goes."""
        self.proc.stdin.close()
        err = self.proc.stderr.read()
        rc = self.proc.wait(timeout=60)
        check(rc == 0, f"exit status {rc}\n{err}")
        logs = self.logs()
        shutil.rmtree(self.home, ignore_errors=True)
        return logs


def alive(pid):
    """Running, not a zombie."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(") ", 1)[1][0] != "Z"
    except FileNotFoundError:
        return False


def decode_qr(data_url):
    prefix = "data:image/svg+xml;base64,"
    check(data_url.startswith(prefix), data_url[:40])
    svg = base64.b64decode(data_url[len(prefix):], validate=True)
    png = subprocess.run(["rsvg-convert", "-f", "png"], input=svg, capture_output=True, check=True).stdout
    out = subprocess.run(["zbarimg", "--raw", "-q", "-"], input=png, capture_output=True)
    check(out.returncode == 0, f"zbarimg: {out.stderr!r}")
    size = subprocess.run(["python3", "-c", "import sys,struct;d=sys.stdin.buffer.read();print(*struct.unpack('>II', d[16:24]))"],
                          input=png, capture_output=True, check=True).stdout.decode().split()
    return out.stdout.decode().strip(), tuple(map(int, size))


def case_weixin_qrcode():
    tmp = tempfile.mkdtemp(prefix="brontal-weixin-")
    w = Standin("weixin", {"CONFIRM_AFTER": "2"}, os.path.join(tmp, "weixin.jsonl"))
    d = Driver({"BRONTAL_WEIXIN_BASE_URL": w.url})
    reply = d.ok("get_weixin_qrcode")
    check(reply["ret"] == 0 and reply["qrcode"].startswith("qr-"), reply)
    content, _ = decode_qr(reply["qrcode_img_base64"])
    check(content == reply["qrcode_img_content"], f"{content!r} != {reply['qrcode_img_content']!r}")

    w.switches({"QR_CONTENT": "abc"})
    small = d.ok("get_weixin_qrcode")
    content, size = decode_qr(small["qrcode_img_base64"])
    check(content == "abc" and size == (203, 203), (content, size))

    for name, value, has_image in [("QR_RET", "1", False), ("QR_RET", '"0"', False), ("QR_BODY", '{"ret":0,"qrcode":"q","qrcode_img_content":""}', False)]:
        w.switches({name: value})
        r = d.ok("get_weixin_qrcode")
        check(("qrcode_img_base64" in r) == has_image, f"{name}={value}: {r}")
        w.switches({name: None})
    w.switches({"QR_REPLY": "http500"})
    check(d.ok("get_weixin_qrcode") == {"ret": -1, "msg": "internal error"}, "500 with a JSON body")
    w.switches({"QR_REPLY": "http502"})
    r = d.call("get_weixin_qrcode")
    check(r["ok"] is False and r["error"].startswith("解析响应失败: "), r)
    w.switches({"QR_REPLY": None})

    # A code that needs percent-encoding is found only when the caller encodes it.
    w.switches({"QRCODE_ID": "qr a&b"})
    code = d.ok("get_weixin_qrcode")["qrcode"]
    first = d.ok("get_weixin_qrcode_status", {"qrcode": code})
    check(first == {"ret": 0, "status": "scanned"}, first)
    confirmed = d.ok("get_weixin_qrcode_status", {"qrcode": code})
    check(confirmed["status"] == "confirmed", confirmed)
    token = confirmed["bot_token"]
    check(token.startswith("wxbot-"), confirmed)
    polls = [r for r in w.requests() if r.get("path") == "/ilink/bot/get_qrcode_status"]
    check(polls and polls[-1]["query"] == {"qrcode": "qr a&b"}, polls[-1:])
    r = d.call("get_weixin_qrcode_status", {})
    check(r["ok"] is False and r["error"].startswith("invalid args `qrcode` for command `get_weixin_qrcode_status`: "), r)
    logs = d.close()
    check("get_weixin_qrcode_status response: status=200 OK" in logs, "status line missing from the log")
    check(token not in logs, "the bot token is in the log")
    shutil.rmtree(tmp, ignore_errors=True)


PAYLOAD = {"baseurl": "http://x", "bot_token": "s3cr3t", "ilink_bot_id": "b1@im.bot", "ilink_user_id": "u1"}


def case_weixin_save():
    d = Driver()
    r = d.call("save_weixin_config", {"payload": dict(PAYLOAD, bot_token=None)})
    check(r == {"ok": False, "error": "缺少 bot_token 参数"}, r)
    check(not os.path.exists(os.path.join(d.data, "openclaw-weixin")), "a refused save wrote files")
    r = d.call("bootstrap_openclaw")
    check(r == {"ok": True, "result": None}, f"bootstrap: {r}")
    before = d.starts()
    check(len(before) == 1 and before[0]["weixinPlugin"] is None, before)

    check(d.ok("is_weixin_plugin_enabled") is False, "plugin on before the save")
    check(d.ok("save_weixin_config", {"payload": PAYLOAD}) is None, "save")
    accounts = os.path.join(d.data, "openclaw-weixin", "accounts")
    path = os.path.join(accounts, "b1-im-bot.json")
    check(oct(os.stat(path).st_mode & 0o777) == "0o600", oct(os.stat(path).st_mode))
    text = open(path, encoding="utf-8").read()
    saved = json.loads(text)
    check(list(saved) == sorted(saved) and not text.endswith("\n") and saved["savedAt"].endswith("+00:00"), text)
    with open(os.path.join(d.data, "openclaw-weixin", "accounts.json")) as f:
        check(json.load(f) == ["b1-im-bot"], "index")
    after = d.starts()
    check(len(after) == 2 and after[1]["pid"] != after[0]["pid"], after)
    check(not alive(after[0]["pid"]), "the old gateway still runs")
    check(after[1]["weixinPlugin"] == {"enabled": True}, after[1])
    check(after[1]["channels"]["openclaw-weixin"]["enabled"] is True, after[1])
    check(d.ok("is_weixin_plugin_enabled") is True, "plugin off after the save")

    for name in ("b1-im-bot.sync.json", "b1-im-bot.context-tokens.json"):
        open(os.path.join(accounts, name), "w").write("{}")
    check(d.ok("save_weixin_config", {"payload": dict(PAYLOAD, ilink_bot_id="b2@im.bot")}) is None, "second save")
    left = sorted(os.listdir(accounts))
    check(left == ["b2-im-bot.json"], left)
    with open(os.path.join(d.data, "openclaw-weixin", "accounts.json")) as f:
        check(json.load(f) == ["b2-im-bot"], "index after the second bot")
    check(len(d.starts()) == 3, "the second save did not restart the gateway")

    check(d.ok("clear_weixin_config") is None, "clear")
    check(not os.path.exists(os.path.join(d.data, "openclaw-weixin")), "clear left the folder")
    check(d.ok("is_weixin_plugin_enabled") is True, "clear changed the gateway configuration")
    last = d.starts()[-1]["pid"]
    logs = d.close()
    check("s3cr3t" not in logs, "the bot token is in the log")
    check(not alive(last), "the gateway outlived the app")


def case_weixin_timeout():
    d = Driver({"OPENCLAW_STANDIN_NEVER_LISTEN": "1", "BRONTAL_TEST_TIMINGS": "weixin.ready_limit=3000"})
    r = d.call("save_weixin_config", {"payload": PAYLOAD})
    check(r == {"ok": False, "error": "配置已保存，但 OpenClaw 启动超时: Timeout waiting for OpenClaw to start"}, r)
    starts = d.starts()
    check(len(starts) == 1, starts)
    deadline = time.time() + 5
    while alive(starts[0]["pid"]) and time.time() < deadline:
        time.sleep(0.1)
    check(not alive(starts[0]["pid"]), "the gateway that never became ready still runs")
    check(not os.path.exists(os.path.join(d.data, "openclaw-gateway.pid.json")), "pidfile left behind")
    check(os.path.exists(os.path.join(d.data, "openclaw-weixin", "accounts", "b1-im-bot.json")), "account not kept")
    d.close()


def case_weixin_port_taken():
    # Something that is not our gateway keeps the port: the restart refuses rather than take it
    # for the new gateway.
    import socket
    import threading
    holder = socket.socket()
    holder.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    holder.bind(("127.0.0.1", 18889))
    holder.listen(16)

    def answer():
        while True:
            try:
                holder.accept()[0].close()
            except OSError:
                return
    threading.Thread(target=answer, daemon=True).start()
    d = Driver({"BRONTAL_TEST_TIMINGS": "weixin.ready_limit=5000,gateway.poll_interval=20"})
    r = d.call("save_weixin_config", {"payload": PAYLOAD})
    check(r == {"ok": False, "error": "配置已保存，但重启 OpenClaw 失败: 18889 端口已被其他进程占用，当前不会自动关闭未知进程，请先手动关闭后再启动"}, r)
    check(d.starts() == [], "a gateway was started")
    d.close()
    holder.close()


def case_feishu():
    tmp = tempfile.mkdtemp(prefix="brontal-feishu-")
    f = Standin("feishu", {"APP_ID": "cli_ok", "APP_SECRET": "fs-secret-value"}, os.path.join(tmp, "feishu.jsonl"))
    d = Driver({"BRONTAL_FEISHU_BASE_URL": f.url})

    r = d.ok("test_feishu_connection", {"appId": "  cli_bad \t", "appSecret": "fs-secret-value"})
    check(r == {"success": False, "message": "Invalid App ID. Please check and try again.", "bot_name": None}, r)
    sent = f.requests()[-1]
    check(sent["body"] == '{"app_id":"cli_bad","app_secret":"fs-secret-value"}', sent["body"])

    r = d.ok("test_feishu_connection", {"appId": "cli_ok", "appSecret": " fs-secret-value "})
    check(r == {"success": True, "message": None, "bot_name": "飞书测试租户"}, r)
    f.switches({"CHARSET": "gbk"})
    r = d.ok("test_feishu_connection", {"appId": "cli_ok", "appSecret": "fs-secret-value"})
    check(r["bot_name"] == "飞书测试租户", f"GBK reply: {r}")
    f.switches({"CHARSET": None, "STATUS": "500", "CODE": "0"})
    r = d.ok("test_feishu_connection", {"appId": "cli_ok", "appSecret": "fs-secret-value"})
    check(r == {"success": False, "message": "HTTP error: 500 Internal Server Error", "bot_name": None}, r)
    f.switches({"STATUS": None, "CODE": None, "DELAY_MS": "11000"})
    started = time.time()
    r = d.ok("test_feishu_connection", {"appId": "cli_ok", "appSecret": "fs-secret-value"})
    check(not r["success"] and r["message"].startswith("Connection error: "), r)
    check(time.time() - started < 10.9, "the 10 s limit was not kept")
    f.switches({"DELAY_MS": None})

    # A corrupt gateway configuration with a Weixin channel: kept aside, not lost.
    os.makedirs(d.data, exist_ok=True)
    cfg = os.path.join(d.data, ".openclaw.json")
    with open(cfg, "w") as out:
        out.write('{"channels": {"openclaw-weixin": {"enabled": true}')
    check(d.ok("save_feishu_config", {"appId": " cli_ok ", "appSecret": "fs-secret-value"}) is None, "save")
    aside = glob.glob(cfg + ".corrupt-*")
    check(len(aside) == 1 and open(aside[0]).read().startswith('{"channels"'), aside)
    with open(cfg, "w") as out:
        json.dump({"channels": {"openclaw-weixin": {"accounts": {}, "enabled": True}}, "models": {"x": 1}}, out)
    check(d.ok("save_feishu_config", {"appId": " cli_ok ", "appSecret": "fs-secret-value"}) is None, "save")
    with open(cfg) as fh:
        doc = json.load(fh)
    want = {"enabled": True, "appId": "cli_ok", "appSecret": "fs-secret-value", "domain": "feishu",
            "connectionMode": "websocket", "dmPolicy": "pairing", "groupPolicy": "allowlist", "requireMention": True}
    check(doc["channels"]["feishu"] == want, doc)
    check(doc["channels"]["openclaw-weixin"] == {"accounts": {}, "enabled": True} and doc["models"] == {"x": 1}, doc)
    check(oct(os.stat(cfg).st_mode & 0o777) == "0o600", "config mode")
    feishu_file = os.path.join(d.data, "feishu.json")
    with open(feishu_file) as fh:
        check(json.load(fh) == {"appId": "cli_ok", "appSecret": "fs-secret-value", "enabled": True}, "feishu.json")
    check(oct(os.stat(feishu_file).st_mode & 0o777) == "0o600", "feishu.json mode")
    check(d.ok("get_feishu_config") == {"appId": "cli_ok", "appSecret": "fs-secret-value", "enabled": True}, "read back")
    logs = d.close()
    check("[Feishu] Testing connection for app_id:   cli_bad \t" in logs, "first log line shows the id untrimmed")
    check("fs-secret-value" not in logs, "the app secret is in the log")
    shutil.rmtree(tmp, ignore_errors=True)


CASES = {"weixin_qrcode": case_weixin_qrcode, "weixin_save": case_weixin_save,
         "weixin_timeout": case_weixin_timeout, "weixin_port_taken": case_weixin_port_taken,
         "feishu": case_feishu}
CASES[CASE]()
print("ok", CASE)
