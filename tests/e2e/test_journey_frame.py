"""Journeys through the interface's frame in the real window, against the gateway stand-in and
the backend stand-in: a fresh start to the main layout, a start-up blocked by a stranger on the
gateway port, a revoked sign-in, and closing the window while the gateway is slow to stop.

Arguments: the brontal binary, the staged backend stand-in's folder, and the journey's name
(fresh, blocked, revoked, closing)."""
import json
import os
import subprocess
import sys
import time

from harness import Backend, Shots, check, has_dispatcher, run, skip, wait_until
from journey import CODE, PHONE, button, by_test_id, gateway_record, record_gateway, rest, sign_in_through_page, text_of, wait_text

def give_balance(backend, amount):
    """The stand-in user of PHONE gets AMOUNT more on its balance through a paid top-up."""
    token = rest("/auth/verify-login", {"phone": PHONE, "code": CODE})["token"]
    trade = rest("/pay/create", {"amount": amount, "payment_method": "alipay"}, token)["trade_no"]
    check(wait_until(lambda: rest(f"/pay/status?trade_no={trade}", token=token).get("paid"), timeout=10), "top-up not paid")
    backend.control("clear")


def link_is_built(app):
    return not app.invoke("init_client", {}).get("err", "").endswith(" not found")


def journey_fresh(app, backend, record):
    shots = Shots("frame-fresh")
    rows = wait_until(lambda: app.driver.execute_script(
        "return [...document.querySelectorAll('[data-step]')].map(r => [r.dataset.step, r.dataset.status])"), timeout=20)
    check(rows, "no start-up rows arrived")
    check(app.driver.title == "Brontal", f"document title {app.driver.title!r}")
    shots.take(app, "startup-rows")
    wait_text(app, "登录账号")
    steps = app.driver.execute_script("return [...document.querySelectorAll('[data-step]')].map(r => r.dataset.step)")
    check(steps == [] or len(steps) == len(set(steps)), f"a step row was repeated: {steps}")

    sign_in_through_page(app, shots)
    built = link_is_built(app)
    badge = "在线" if built else "离线"
    check(wait_until(lambda: by_test_id(app, "status-badge") == badge, timeout=20),
          f"badge {by_test_id(app, 'status-badge')!r}, expected {badge!r}\n{app.output()[-2000:]}")
    check(wait_until(lambda: by_test_id(app, "balance") == "¥12.50", timeout=10), f"balance {by_test_id(app, 'balance')!r}")
    card = by_test_id(app, "user-card")
    check("138****8000" in card and PHONE not in card, f"user card {card!r}")
    nav = app.driver.execute_script("return [...document.querySelectorAll('[data-nav]')].map(b => b.innerText.split('\\n')[0])")
    check(nav == ["对话", "控制", "技能配置", "安全中心"], f"navigation {nav}")
    time.sleep(0.5)
    shots.take(app, "main-layout")

    # What the native calls left behind, in the order the stand-ins saw them.
    requests = backend.record("request,connect")
    def first(pred):
        return next((r for r in requests if pred(r)), None)
    login = first(lambda r: r.get("path") == "/api/v1/auth/verify-login" and r.get("method") == "POST")
    models = first(lambda r: r.get("path") == "/api/v1/models" and r.get("method") == "GET")
    device = first(lambda r: r.get("path") == "/api/v1/devices" and r.get("method") == "POST")
    check(login and models and device, f"backend saw {[(r.get('method'), r.get('path')) for r in requests]}")
    serial = app.invoke("get_device_serial")["ok"]
    check(device["json"] == {"device_name": "Brontal-Linux x86_64", "device_type": "linux", "device_serial_no": serial,
                             "client_version": "0.2.32"}, f"device record {device['json']}")
    with open(os.path.join(app.home, ".brontal", "brontal.json")) as f:
        store = json.load(f)
    official = store["providers"]
    text = json.dumps(official)
    check("sk-standin-" in text and "standin-chat" in text and "standin-reasoner" in text,
          f"official provider not stored: {text[:400]}")
    patches = [e for e in gateway_record(record) if e.get("kind") == "request" and e.get("method") == "sessions.patch"
               and (e.get("params") or {}).get("model")]
    check(patches and patches[0]["params"]["model"] == "kv/standin-chat" and patches[0]["params"]["key"] == "agent:main:main",
          f"the first official model was not applied: {patches}")
    check(login["ts"] <= models["ts"] <= patches[0]["ts"] <= device["ts"], "order: sign-in, models, model applied, device: "
          f"{login['ts']} {models['ts']} {patches[0]['ts']} {device['ts']}")
    if built:
        link = first(lambda r: r.get("kind") == "connect")
        check(link is not None, "no backend link")
        q = link["query"]
        user_id = app.driver.execute_script("return JSON.parse(localStorage.getItem('user')).id")
        device_id = app.driver.execute_script("return JSON.parse(localStorage.getItem('currentDevice')).id")
        check(isinstance(user_id, int) and isinstance(device_id, int), f"ids {user_id!r} {device_id!r}")
        check(q.get("user_id") == str(user_id) and q.get("device_id") == str(device_id), f"link query {q}")
        check(device["ts"] <= link["ts"], "the link started before the device was registered")
    else:
        print("NOTE: init_client is not built in this tree; the badge stays 离线 and no link is recorded")


def journey_blocked(app, backend, record, stranger):
    shots = Shots("frame-blocked")
    wait_text(app, "强制关闭并重试", timeout=60)
    check("重新启动" not in text_of(app), "a plain restart is offered for a held port")
    rows = app.driver.execute_script(
        "return [...document.querySelectorAll('[data-step]')].map(r => [r.dataset.step, r.dataset.status, r.innerText])")
    check(rows and rows[-1][:2] == ["start-process", "failed"] and "18889 端口已被其他进程占用" in rows[-1][2],
          f"the failed step is not shown: {rows}")
    box = by_test_id(app, "startup-error")
    check(box and box.startswith("日志：") and os.path.isfile(box[len("日志："):].strip()), f"error box {box!r}")
    # A log path too long for the box wraps between its folders, never inside a name.
    breaks = app.driver.execute_script("""
      const walker = document.createTreeWalker(document.querySelector('[data-testid=startup-error]'), NodeFilter.SHOW_TEXT);
      const chars = [];
      for (let n; (n = walker.nextNode());) for (let i = 0; i < n.data.length; i++) {
        const r = document.createRange(); r.setStart(n, i); r.setEnd(n, i + 1);
        const rect = r.getClientRects()[0];
        if (rect) chars.push([n.data[i], Math.round(rect.top)]);
      }
      return chars.slice(1).flatMap((c, i) => (c[1] > chars[i][1] ? [chars[i][0]] : []));""")
    check(breaks and all(c == "/" for c in breaks), f"the log path wraps after {breaks!r}: {box!r}")
    time.sleep(0.3)
    shots.take(app, "port-held")
    # Every text the button goes through while the release runs.
    app.driver.execute_script("""
      window.__buttonTexts = [];
      const seen = () => document.querySelectorAll('button').forEach(b => window.__buttonTexts.push([b.innerText, b.disabled]));
      new MutationObserver(seen).observe(document.body, {subtree: true, childList: true, characterData: true, attributes: true});
    """)
    button(app, "强制关闭并重试").click()
    wait_text(app, "登录账号", timeout=60)
    texts = app.driver.execute_script("return window.__buttonTexts")
    check(["强制关闭中...", True] in texts, f"no busy state: {texts[:10]}")
    check(wait_until(lambda: stranger.poll() is not None, timeout=5), "the stranger still runs")
    shots.take(app, "after-retry")


def journey_revoked(app, backend, record):
    shots = Shots("frame-revoked")
    sign_in_through_page(app)
    backend.control("revoke")
    # Each answer waits, so the calls the page makes at start are all in flight when the first 401
    # lands, however loaded the machine.
    backend.control("fault", {"delay_ms": 2000})
    backend.control("clear")
    app.restart()
    wait_text(app, "登录账号", timeout=60)
    time.sleep(1.0)
    shots.take(app, "signed-out")
    seen = backend.record("request")
    unauthorized = [r for r in seen if r.get("method") != "OPTIONS" and "authorization" in r["headers"]]
    check(len(unauthorized) >= 2, f"expected several bearer calls together: {[(r['method'], r['path']) for r in seen]}")
    stored = app.driver.execute_script("return ['token', 'user', 'currentDevice'].map(k => localStorage.getItem(k))")
    check(stored == [None, None, None], f"sign-in still stored: {stored}")
    with open(app.log_path, errors="replace") as f:
        console = f.read()
    requests = console.count("[Auth] Received logout request:")
    check(requests == 1, f"{requests} logouts")


def journey_closing(app, backend, record):
    """Closing the window while the gateway takes 2 s to stop (the slow kill): the overlay is drawn
    before the stop and stays while the gateway still runs."""
    shots = Shots("frame-closing")
    wait_text(app, "登录账号", timeout=60)
    with open(os.path.join(app.home, ".brontal", "openclaw-gateway.pid.json")) as f:
        pid = json.load(f)["pid"]
    def gateway_runs():
        try:
            with open(f"/proc/{pid}/stat") as f:
                return f.read().split(")")[-1].split()[0] != "Z"
        except OSError:
            return False
    check(gateway_runs(), "the gateway stand-in does not run")
    app.driver.execute_script("window.__native.invoke('plugin:window|close'); return true;")
    check(wait_until(lambda: "正在关闭，请稍候..." in text_of(app), timeout=5), "no closing overlay")
    check(wait_until(lambda: "[App] window-close-requested: cleaning up OpenClaw..." in app.output(), timeout=5),
          "the clean-up did not start:\n" + app.output()[-2000:])
    time.sleep(0.3)
    shots.take(app, "closing-overlay")
    check(gateway_runs(), "the gateway had stopped before the overlay's screenshot")
    check("正在关闭，请稍候..." in text_of(app), "the overlay went while the gateway stopped")
    check(wait_until(lambda: "[App] exit: " in app.output(), timeout=30), "the app did not exit:\n" + app.output()[-3000:])
    check(wait_until(lambda: not gateway_runs(), timeout=10), "the gateway stand-in outlived the window")
    check(app.output().count("cleaning up OpenClaw...") == 1, "the clean-up ran more than once")


def main():
    if len(sys.argv) < 4:
        skip("usage: test_journey_frame.py BINARY BACKEND_DIR JOURNEY")
    backend_dir, journey = sys.argv[2], sys.argv[3]
    if not os.path.isfile(os.path.join(backend_dir, "server.mjs")):
        skip(f"the backend stand-in is not staged in {backend_dir}")
    record = record_gateway()
    backend = Backend(backend_dir)
    stranger = None
    try:
        if journey == "fresh":
            give_balance(backend, 2.5)
        if journey == "blocked":
            stranger = subprocess.Popen([sys.executable, "-c", (
                "import socket, sys, time\n"
                "s = socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)\n"
                "s.bind(('127.0.0.1', 18889)); s.listen(8); print('up', flush=True)\n"
                "while True:\n    c, _ = s.accept(); c.close()\n")], stdout=subprocess.PIPE, text=True)
            check(stranger.stdout.readline().strip() == "up", "the stranger could not take the port")

        def case(app):
            if not has_dispatcher(app):
                skip("the start-up spine is not merged yet")
            if journey == "fresh":
                journey_fresh(app, backend, record)
            elif journey == "blocked":
                journey_blocked(app, backend, record, stranger)
            elif journey == "revoked":
                journey_revoked(app, backend, record)
            elif journey == "closing":
                journey_closing(app, backend, record)
            else:
                raise AssertionError(f"unknown journey {journey}")

        # The closing journey's gateway takes 2 s to stop.
        slow_stop = os.path.join(os.path.dirname(os.path.abspath(__file__)), "slow_stop")
        run(case, args=("--tools", slow_stop) if journey == "closing" else ())
    finally:
        if stranger and stranger.poll() is None:
            stranger.kill()
            stranger.wait()
        backend.stop()


if __name__ == "__main__":
    main()
