"""Journeys through the remote-control channels, the security centre and the skills page in the
real window, against the gateway, backend, Weixin and Feishu stand-ins. Every QR code a page draws
is read back from a crop of the screen with zbarimg.

Arguments: the brontal binary, the staged backend stand-in's folder, the stand-ins' source folder
and the journey's name (feishu, weixin, siri, wechat, security, skills)."""
import json
import os
import shutil
import subprocess
import sys
import time
import urllib.request

from harness import Backend, Shots, check, has_dispatcher, page_origin_on_screen, read_line, run, skip, wait_until
from journey import button, exists, gateway_record, js, record_gateway, sign_in_through_page, text_of, wait_text


class Service:
    """The Weixin or Feishu stand-in on a free port, stopped by its pid."""

    def __init__(self, standins, name, switches):
        env = dict(os.environ, **{f"{name.upper()}_STANDIN_{k}": v for k, v in switches.items()})
        self.proc = subprocess.Popen(["node", os.path.join(standins, name, "server.mjs"), "--port", "0"],
                                     stdout=subprocess.PIPE, env=env)
        line = read_line(self.proc.stdout, 20, f"the {name} stand-in did not report listening")
        check("listening on " in line, f"{name} stand-in: {line!r}")
        self.url = line.split("listening on ")[1].strip()

    def state(self):
        with urllib.request.urlopen(self.url + "/standin/state", timeout=10) as r:
            return json.loads(r.read())

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            self.proc.wait(10)


def open_tab(app, tab, marker):
    js(app, "document.querySelector(`[data-nav='${arguments[0]}']`).click()", tab)
    wait_text(app, marker, timeout=15)


def open_channel(app, channel, marker):
    js(app, "document.querySelector(`[data-channel='${arguments[0]}']`).click()", channel)
    wait_text(app, marker, timeout=15)


def card_status(app, channel):
    return js(app, "return document.querySelector(`[data-channel='${arguments[0]}'] [data-testid=channel-status]`)?.innerText",
              channel)


def settled(seconds=0.4):
    """Transitions and the next paint, before a picture."""
    time.sleep(seconds)


def decode_qr(app, shots, selector, name):
    """The text of the QR code drawn by the element under `selector`, read from the screen."""
    rect = js(app, """
      const r = document.querySelector(arguments[0]).getBoundingClientRect();
      return [r.left, r.top, r.width, r.height];""", selector)
    settled()
    shot = shots.take(app, name)
    ox, oy = page_origin_on_screen(app)
    pad = 12  # the light frame around the code stands in for a quiet zone the code may lack
    x, y, w, h = (int(v) for v in rect)
    crop = os.path.join(shots.dir, f"{os.path.basename(shot)[:-4]}-qr.png")
    subprocess.run(["convert", shot, "-crop", f"{w + 2 * pad}x{h + 2 * pad}+{ox + x - pad}+{oy + y - pad}", "+repage", crop],
                   check=True, timeout=30)
    out = subprocess.run(["zbarimg", "--raw", "-q", crop], capture_output=True, text=True, timeout=30)
    check(out.returncode == 0, f"no QR code read from {crop} ({rect}): {out.stderr!r}")
    return out.stdout.strip(), (w, h)


def check_not_logged(app, secret, what):
    """Neither the program's log nor the page's console (in the driver's log) holds the secret."""
    with open(app.log_path, errors="replace") as f:
        console = f.read()
    check(secret not in app.output() and secret not in console, f"{what} is in the log or the console")


def openclaw_config(app):
    with open(os.path.join(app.home, ".brontal", ".openclaw.json")) as f:
        return json.load(f)


def starts(record):
    return [e for e in gateway_record(record) if e.get("kind") == "start"]


def journey_feishu(app, ctx):
    """The list with the Siri key masked; Feishu tested and saved; the tab opened again shows it bound."""
    shots = Shots("channels-feishu")
    open_tab(app, "control", "远程控制")
    siri_key = json.loads(js(app, "return localStorage.getItem('currentDevice')"))["siri_key"]
    check(len(siri_key) > 12, f"the stand-in's Siri key is short: {siri_key!r}")
    check(wait_until(lambda: card_status(app, "feishu") == "未绑定" and card_status(app, "siri") == "已绑定"), "card states")
    line = js(app, "return document.querySelector('[data-testid=siri-key-line]').innerText")
    check(line == f"控制密钥 {siri_key[:8]}****{siri_key[-4:]}" and siri_key not in text_of(app), f"Siri line {line!r}")
    settled()
    shots.take(app, "list")

    open_channel(app, "feishu", "飞书机器人绑定")
    app.driver.find_element("css selector", "input[name=appId]").send_keys("cli_standin")
    secret = app.driver.find_element("css selector", "input[name=appSecret]")
    check(secret.get_attribute("type") == "password", "the App Secret is not masked")
    secret.send_keys("standin-app-secret")
    check(not button(app, "保存配置").is_enabled(), "saving is offered before a test")
    button(app, "检测连接").click()
    wait_text(app, "连接成功！")
    settled()
    shots.take(app, "feishu-tested")
    button(app, "保存配置").click()
    wait_text(app, "飞书配置已保存并同步到 OpenClaw", timeout=20)
    shots.take(app, "feishu-saved")
    feishu = openclaw_config(app).get("channels", {}).get("feishu", {})
    check(feishu.get("appId") == "cli_standin" and feishu.get("appSecret") == "standin-app-secret" and feishu.get("enabled") is True,
          f"the gateway configuration's Feishu channel: {feishu}")
    check(ctx["feishu"].state()["requests"] >= 1, "the Feishu stand-in saw no token request")
    check_not_logged(app, "standin-app-secret", "the App Secret")

    # The list reads the gateway channels once per opening of the tab.
    button(app, "返回控制列表").click()
    wait_text(app, "管理远程控制入口")
    check(card_status(app, "feishu") == "未绑定", "the list read the Feishu channel again without a new opening")
    open_tab(app, "chat", "对话")
    open_tab(app, "control", "管理远程控制入口")
    check(wait_until(lambda: card_status(app, "feishu") == "已绑定", timeout=10), "Feishu not bound on the list")
    settled()
    shots.take(app, "list-feishu-bound")


def journey_weixin(app, ctx):
    """A code from the Weixin stand-in, drawn, polled to confirmed, saved; the gateway restarts."""
    shots = Shots("channels-weixin")
    open_tab(app, "control", "远程控制")
    open_channel(app, "weixin", "扫码绑定微信")
    before = len(starts(ctx["record"]))
    button(app, "获取绑定二维码").click()
    wait_text(app, "请使用微信扫描二维码")
    content, size = decode_qr(app, shots, "[data-panel=weixin] img", "weixin-code")
    codes = ctx["weixin"].state()["codes"]
    check(codes and content == f"https://standin.invalid/weixin/qr/{codes[-1]['qrcode']}", f"code {content!r}, stand-in {codes}")
    check(size == (208, 208), f"code drawn at {size}")
    wait_text(app, "微信控制已绑定", timeout=20)
    shots.take(app, "weixin-bound")
    check(wait_until(lambda: len(starts(ctx["record"])) > before, timeout=10), "the gateway did not restart")
    latest = starts(ctx["record"])[-1]
    check(latest["weixinPlugin"] == {"enabled": True}, f"plugin entry after the restart: {latest}")
    account = ctx["weixin"].state()["codes"][-1]["account"]
    check(account is not None, "the stand-in confirmed no account")
    check_not_logged(app, account["bot_token"], "the bot token")
    check(app.invoke("is_weixin_plugin_enabled") == {"ok": True}, "the plugin is not on")


def journey_siri(app, ctx):
    """The key copied whole from the masked card; the shortcut QR dialog."""
    shots = Shots("channels-siri")
    open_tab(app, "control", "远程控制")
    open_channel(app, "siri", "专属控制密钥")
    siri_key = json.loads(js(app, "return localStorage.getItem('currentDevice')"))["siri_key"]
    shown = js(app, "return document.querySelector('[data-testid=siri-key]').innerText")
    check(shown == f"{siri_key[:6]}****{siri_key[-4:]}", f"panel key {shown!r}")
    button(app, "复制密钥").click()
    copied = app.call("navigator.clipboard.readText().then(done, e => done('ERR ' + e))")
    check(copied == siri_key, f"clipboard holds {copied!r}")
    check_not_logged(app, siri_key, "the Siri key")
    settled()
    shots.take(app, "siri-panel")
    button(app, "查看快捷指令二维码").click()
    wait_text(app, "使用 iPhone 相机扫描二维码，即可添加快捷指令")
    content, size = decode_qr(app, shots, "[role=dialog] [data-testid=qr-code]", "shortcut-dialog")
    check(content == "https://shortcuts.example.invalid/standin", f"shortcut code {content!r}")
    check(size == (210, 210), f"code drawn at {size}")


def journey_wechat(app, ctx):
    """The public-account code in proxy mode, polled until the login replaces the stored sign-in."""
    shots = Shots("channels-wechat")
    old_token = js(app, "return localStorage.getItem('token')")
    open_tab(app, "control", "远程控制")
    open_channel(app, "wechat", "扫码绑定微信公众号")
    button(app, "获取绑定二维码").click()
    wait_text(app, "请使用微信扫描二维码")
    content, size = decode_qr(app, shots, "[data-panel=wechat] [data-testid=qr-code]", "public-account-code")
    check(content.startswith("standin-scene:scene-"), f"public-account code {content!r}")
    check(size == (208, 208), f"code drawn at {size}")
    wait_text(app, "已绑定微信公众号", timeout=15)
    settled()
    shots.take(app, "public-account-bound")
    token = js(app, "return localStorage.getItem('token')")
    check(token and token != old_token, "the stored token was not replaced")
    polls = [r for r in ctx["backend"].record() if r["path"].endswith("/wxmp/login/status") and r["method"] == "POST"]
    check(len(polls) == 3 and all("authorization" not in r["headers"] for r in polls), f"status checks: {len(polls)}")
    button(app, "返回控制列表").click()
    check(wait_until(lambda: card_status(app, "wechat") == "已绑定", timeout=10), "public account not bound on the list")
    device = json.loads(js(app, "return localStorage.getItem('currentDevice')"))
    check(device["wechat_bind"] is True, f"device {device}")


def journey_security(app, ctx):
    """Loaded, "严格" applied and saved into both files; with the gateway stopped, saving is off."""
    shots = Shots("security")
    open_tab(app, "security", "快捷档位")
    wait_text(app, "保存位置")
    check(wait_until(lambda: js(app, "return document.querySelectorAll('[data-section]').length") == 4), "sections")
    settled()
    shots.take(app, "loaded")
    js(app, "document.querySelector('[data-preset=strict]').click()")
    wait_text(app, "严格保护：AI 不能直接操作你的电脑")
    button(app, "保存配置").click()
    wait_text(app, "已同步到 openclaw.json 与 exec-approvals.json", timeout=20)
    settled()
    shots.take(app, "strict-saved")
    tools = openclaw_config(app).get("tools", {})
    check(tools.get("exec", {}).get("security") == "deny" and tools.get("exec", {}).get("ask") == "always",
          f"gateway configuration tools: {tools}")
    check(tools.get("elevated", {}).get("enabled") is False, f"elevation still on: {tools}")
    sandbox = openclaw_config(app).get("agents", {}).get("defaults", {}).get("sandbox", {})
    check(sandbox.get("mode") == "all" and sandbox.get("workspaceAccess") == "ro", f"gateway configuration sandbox: {sandbox}")
    with open(os.path.join(app.home, ".brontal", "exec-approvals.json")) as f:
        approvals = json.load(f)
    defaults = approvals.get("defaults", {})
    check(defaults.get("security") == "deny" and defaults.get("ask") == "always" and defaults.get("askFallback") == "deny",
          f"exec-approvals defaults: {defaults}")
    check(js(app, "return document.querySelector('[data-preset=strict]').getAttribute('aria-pressed')") == "true", "preset")

    check(app.invoke("stop_openclaw") == {"ok": None}, "stop_openclaw")
    open_tab(app, "skills", "技能配置")
    open_tab(app, "security", "快捷档位")
    wait_text(app, "OpenClaw 当前未连接，部分设置暂时只能查看，不能同步保存。", timeout=30)
    js(app, "document.querySelector('[data-preset=permissive]').click()")
    check(not button(app, "保存配置").is_enabled(), "saving is offered without the gateway")
    settled()
    shots.take(app, "gateway-stopped")


def journey_skills(app, ctx):
    """The list, one toggle, and an import through the folder chooser."""
    if not shutil.which("xdotool"):
        skip("xdotool is not installed")
    shots = Shots("skills")
    open_tab(app, "skills", "总数")
    check(wait_until(lambda: js(app, "return document.querySelectorAll('[data-skill]').length") > 0, timeout=15),
          f"no skills listed:\n{text_of(app)}")
    settled()
    shots.take(app, "list")
    first = js(app, "const r = document.querySelector('[data-skill]'); return [r.dataset.skill,"
                    " r.querySelector('[role=switch]').getAttribute('aria-checked')]")
    js(app, "document.querySelector(`[data-skill='${arguments[0]}'] [role=switch]`).click()", first[0])
    flipped = "false" if first[1] == "true" else "true"
    check(wait_until(lambda: js(app, "return document.querySelector(`[data-skill='${arguments[0]}'] [role=switch]`)"
                                     ".getAttribute('aria-checked')", first[0]) == flipped, timeout=15), "the toggle did not land")
    updates = [e for e in gateway_record(ctx["record"]) if e.get("kind") == "request" and e.get("method") == "skills.update"]
    check(len(updates) == 1 and updates[0]["params"] == {"skillKey": first[0], "enabled": flipped == "true"}, f"updates {updates}")

    folder = os.path.join(app.workdir, "picked-skill")
    os.makedirs(folder)
    with open(os.path.join(folder, "SKILL.md"), "w") as f:
        f.write("---\nname: picked-skill\ndescription: A skill picked in the chooser\n---\n")
    button(app, "导入技能").click()
    wait_text(app, "导入目标")
    target = os.path.join(app.home, ".brontal", "skills", "picked-skill")
    shown = js(app, "return document.querySelector('[data-scope=shared]').innerText")
    check(os.path.dirname(target) in shown, f"the shared scope shows {shown!r}, not the folder it imports into")
    button(app, "选择文件夹").click()
    env = dict(os.environ, DISPLAY=app.display)
    xdo = lambda *a: subprocess.run(["xdotool", *a], capture_output=True, text=True, timeout=10, env=env)  # noqa: E731
    win = wait_until(lambda: xdo("search", "--onlyvisible", "--name", "选择技能目录").stdout.split(), timeout=15)
    check(win, "the folder chooser did not open")
    settled()
    shots.take(app, "chooser")
    xdo("windowfocus", "--sync", win[0])
    xdo("key", "ctrl+l")
    xdo("type", "--delay", "5", folder)
    xdo("key", "Return")
    check(wait_until(lambda: js(app, "return document.querySelector('input[name=skill-path]').value").rstrip("/") == folder,
                     timeout=15), "the chosen folder did not reach the field")
    settled()
    shots.take(app, "dialog-filled")
    button(app, "开始导入").click()
    wait_text(app, f"已导入 picked-skill 到共享目录：{target}", timeout=15)
    check(os.path.isfile(os.path.join(target, "SKILL.md")), "the skill was not copied")
    check(wait_until(lambda: exists(app, "[data-skill='picked-skill']"), timeout=15), "the imported skill is not listed")
    settled()
    shots.take(app, "imported")


JOURNEYS = {
    "feishu": journey_feishu,
    "weixin": journey_weixin,
    "siri": journey_siri,
    "wechat": journey_wechat,
    "security": journey_security,
    "skills": journey_skills,
}


def main():
    if len(sys.argv) < 5:
        skip("usage: test_journey_channels.py BINARY BACKEND_DIR STANDINS_DIR JOURNEY")
    backend_dir, standins, journey = sys.argv[2], sys.argv[3], sys.argv[4]
    if not os.path.isfile(os.path.join(backend_dir, "server.mjs")):
        skip(f"the backend stand-in is not staged in {backend_dir}")
    if not shutil.which("zbarimg"):
        skip("zbarimg is not installed (zbar-tools)")
    ctx = {"record": record_gateway()}
    services = []
    try:
        ctx["weixin"] = Service(standins, "weixin", {"CONFIRM_AFTER": "2"})
        services.append(ctx["weixin"])
        ctx["feishu"] = Service(standins, "feishu", {})
        services.append(ctx["feishu"])
        os.environ.update({"BRONTAL_WEIXIN_BASE_URL": ctx["weixin"].url, "BRONTAL_FEISHU_BASE_URL": ctx["feishu"].url,
                           "BRONTAL_TEST_TIMINGS": "weixin.ready_limit=10000"})
        ctx["backend"] = Backend(backend_dir)
        services.append(ctx["backend"])

        def case(app):
            if not has_dispatcher(app):
                skip("the start-up spine is not merged yet")
            sign_in_through_page(app)
            JOURNEYS[journey](app, ctx)

        run(case)
    finally:
        for s in reversed(services):
            s.stop()


if __name__ == "__main__":
    main()
