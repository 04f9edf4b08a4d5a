"""Journeys through the settings page, the top-up dialog and the nodes page in the real window,
against the gateway stand-in and the backend stand-in: an official model saved, a custom model
added and a duplicate refused, signing out, a top-up through its QR code, and (in the program
built with every menu) the nodes page with a worker joined through the worker bridge and a
worker secret.

Arguments: the brontal binary, the staged backend stand-in's folder, and the journey's name
(models, logout, topup, nodes)."""
import json
import os
import shutil
import subprocess
import sys
import time

from harness import Backend, Shots, check, has_dispatcher, page_origin_on_screen, run, skip, wait_until
from journey import (button, by_test_id, exists, gateway_record, js, record_gateway, sign_in_through_page, text_of,
                     wait_text)


def press(app, element):
    """Clicks an element after scrolling it into view at once (the page scrolls smoothly otherwise)."""
    js(app, "arguments[0].scrollIntoView({block: 'center', behavior: 'instant'})", element)
    element.click()


def click(app, selector):
    press(app, app.driver.find_element("css selector", selector))


def open_settings(app, shots=None):
    """Signed in through the login page, then on the settings page through the user card."""
    sign_in_through_page(app)
    nav = js(app, "return [...document.querySelectorAll('[data-nav]')].map(b => b.dataset.nav)")
    check(nav == ["chat", "control", "skills", "security"], f"navigation of this build: {nav}")
    click(app, "[data-testid=user-card]")
    check(wait_until(lambda: exists(app, "[data-page=settings]"), timeout=5), "no settings page")
    # The sign-in applied the first official model; the page's own load names it.
    check(wait_until(lambda: by_test_id(app, "current-model-name") == "Stand-in Chat", timeout=10),
          f"current model {by_test_id(app, 'current-model-name')!r}\n{text_of(app)}")
    if shots:
        time.sleep(0.3)
        shots.take(app, "settings")


def gateway_config(app):
    with open(os.path.join(app.home, ".brontal", ".openclaw.json")) as f:
        return json.load(f)


def primary_model(app):
    return gateway_config(app).get("agents", {}).get("defaults", {}).get("model", {}).get("primary")


def model_patches(record):
    return [e["params"]["model"] for e in gateway_record(record)
            if e.get("kind") == "request" and e.get("method") == "sessions.patch" and (e.get("params") or {}).get("model")]


def fill(app, name, value):
    field = app.driver.find_element("css selector", f"input[name='{name}']")
    js(app, "arguments[0].scrollIntoView({block: 'center', behavior: 'instant'})", field)
    field.clear()
    field.send_keys(value)


def journey_models(app, backend, record):
    shots = Shots("settings-models")
    open_settings(app, shots)
    check(by_test_id(app, "account-phone") == "138****8000", f"phone {by_test_id(app, 'account-phone')!r}")
    check(by_test_id(app, "current-model-detail") == "官方模型 · 日常对话与写作", f"detail {by_test_id(app, 'current-model-detail')!r}")

    # An official model: chosen, saved, applied to the gateway configuration and the main session.
    button(app, "调整模型配置").click()
    check(wait_until(lambda: exists(app, "[data-testid=model-dialog]"), timeout=5), "no model dialog")
    dialog = by_test_id(app, "model-dialog")
    for text in ("还没有自定义模型", "Stand-in Reasoner", "复杂推理与编程", "输入: 4 / 每百万 tokens", "输出: 16 / 每百万 tokens", "推荐"):
        check(text in dialog, f"{text!r} missing from the dialog:\n{dialog}")
    click(app, "[data-model-key='official:standin-reasoner']")
    check(by_test_id(app, "current-model-name") == "Stand-in Reasoner", "the balance card does not follow the selection")
    time.sleep(0.2)
    shots.take(app, "model-dialog")
    button(app, "保存").click()
    check(wait_until(lambda: not exists(app, "[data-testid=model-dialog]"), timeout=10), "the dialog stayed open")
    check(wait_until(lambda: primary_model(app) == "kv/standin-reasoner", timeout=5), f"primary model {primary_model(app)!r}")
    provider = gateway_config(app)["models"]["providers"]["kv"]
    check(provider["models"][0]["id"] == "standin-reasoner" and provider["apiKey"].startswith("sk-standin-"), f"provider {provider}")
    check(wait_until(lambda: model_patches(record)[-1:] == ["kv/standin-reasoner"], timeout=5), f"patches {model_patches(record)}")

    # A custom model: the form, its hidden key, upsert then set, both dialogs closed.
    button(app, "调整模型配置").click()
    button(app, "自定义模型配置").click()
    check(wait_until(lambda: exists(app, "[data-testid=custom-model-dialog]"), timeout=5), "no custom dialog")
    check(by_test_id(app, "custom-dialog-title") == "新建自定义模型", f"title {by_test_id(app, 'custom-dialog-title')!r}")
    fill(app, "modelName", "我的模型")
    fill(app, "modelId", "my-model")
    fill(app, "apiKey", "sk-custom-secret")
    fill(app, "baseUrl", "http://127.0.0.1:9/v1")
    key_type = js(app, "return document.querySelector(\"input[name='apiKey']\").type")
    check(key_type == "password", f"the key field is {key_type!r}")
    shots.take(app, "custom-form")
    button(app, "保存并应用").click()
    check(wait_until(lambda: not exists(app, "[data-testid=custom-model-dialog]") and not exists(app, "[data-testid=model-dialog]"),
                     timeout=10), f"the dialogs stayed open:\n{text_of(app)}")
    check(by_test_id(app, "current-model-name") == "我的模型" and by_test_id(app, "current-model-detail") == "自定义模型",
          f"balance card {by_test_id(app, 'balance-model-card')!r}")
    check(wait_until(lambda: primary_model(app) == "custom/my-model", timeout=5), f"primary model {primary_model(app)!r}")
    with open(os.path.join(app.home, ".brontal", "brontal.json")) as f:
        stored = json.load(f)["providers"]
    check("my-model" in json.dumps(stored) and "sk-custom-secret" in json.dumps(stored), f"not stored: {stored}")
    check("sk-custom-secret" not in app.output(), "the custom key reached the log")
    time.sleep(0.2)
    shots.take(app, "custom-applied")

    # The same provider and model id again, as a new entry: refused before any command.
    button(app, "调整模型配置").click()
    button(app, "自定义模型配置").click()
    check(by_test_id(app, "custom-dialog-title") == "我的模型", f"the selected model is not the one edited: {by_test_id(app, 'custom-dialog-title')!r}")
    click(app, "[aria-label=新增自定义模型]")
    fill(app, "modelName", "重复的模型")
    fill(app, "modelId", "my-model")
    fill(app, "apiKey", "sk-other")
    fill(app, "baseUrl", "http://127.0.0.1:9/v1")
    before = len(model_patches(record))
    button(app, "保存并应用").click()
    check(wait_until(lambda: by_test_id(app, "custom-model-error") == "provider_key + 模型 ID 组合不能重复", timeout=5),
          f"error {by_test_id(app, 'custom-model-error')!r}")
    check(len(model_patches(record)) == before and primary_model(app) == "custom/my-model", "the duplicate was applied")
    time.sleep(0.2)
    shots.take(app, "duplicate-refused")


def journey_logout(app, backend, record):
    shots = Shots("settings-logout")
    open_settings(app, shots)
    check(wait_until(lambda: any(r.get("kind") == "connect" for r in backend.record("connect")), timeout=10), "no backend link")
    click(app, "[data-testid=logout]")
    wait_text(app, "登录账号", timeout=10)
    check(wait_until(lambda: "[cleanup] Client resources released" in app.output(), timeout=10), "cleanup_client did not run")
    check(wait_until(lambda: backend.record("close"), timeout=10), "the backend link stayed open")
    stored = js(app, "return ['token', 'user', 'currentDevice'].map(k => localStorage.getItem(k))")
    check(stored == [None, None, None], f"sign-in still stored: {stored}")
    time.sleep(0.3)
    shots.take(app, "login-page")


def qr_text(app, shot, element):
    """The QR code inside ELEMENT as zbarimg reads it from a crop of the screenshot."""
    rect = js(app, "const r = arguments[0].getBoundingClientRect(); return [r.left, r.top, r.width, r.height]", element)
    ox, oy = page_origin_on_screen(app)
    crop = shot[:-4] + "-qr.png"
    subprocess.run(["convert", shot, "-crop", f"{int(rect[2])}x{int(rect[3])}+{int(ox + rect[0])}+{int(oy + rect[1])}", "+repage", crop],
                   check=True, timeout=30)
    out = subprocess.run(["zbarimg", "--quiet", "--raw", crop], capture_output=True, text=True, timeout=30)
    return out.stdout.strip()


def topup_error(app):
    return by_test_id(app, "topup-error")


def journey_topup(app, backend, record):
    shots = Shots("topup")
    backend.control("settings", {"pay_polls": 1000, "pay_methods": [
        {"type": "alipay", "name": "支付宝", "color": "#1677FF", "min_topup": "20"},
        {"type": "wxpay", "name": "微信支付", "color": "#07C160", "min_topup": "5"},
    ]})
    open_settings(app)
    check(by_test_id(app, "settings-balance") == "¥10", f"balance {by_test_id(app, 'settings-balance')!r}")
    button(app, "去充值").click()
    check(wait_until(lambda: exists(app, "[data-topup-step=select] [data-method]"), timeout=10), f"no methods:\n{text_of(app)}")
    check(js(app, "return document.querySelector('[data-method=alipay]').getAttribute('aria-pressed')") == "true",
          "alipay is not the default method")
    shots.take(app, "select")

    click(app, "[data-method=wxpay]")
    check(topup_error(app) == "微信充值暂不支持，请选择其他支付方式", f"wxpay: {topup_error(app)!r}")
    check(js(app, "return document.querySelector('[data-method=alipay]').getAttribute('aria-pressed')") == "true",
          "the choice moved to wxpay")
    shots.take(app, "wxpay-refused")

    click(app, "[data-amount='10']")
    button(app, "确认充值").click()
    check(wait_until(lambda: topup_error(app) == "支付宝最低充值金额为 ¥20", timeout=5), f"minimum: {topup_error(app)!r}")
    shots.take(app, "below-minimum")
    creates = lambda: [r for r in backend.record("request") if r["method"] == "POST" and r["path"].endswith("/pay/create")]
    check(creates() == [], "an order was created below the minimum")

    click(app, "[data-amount='50']")
    button(app, "确认充值").click()
    check(wait_until(lambda: exists(app, "[data-topup-step=qrcode] [data-testid=qr-code]"), timeout=10), f"no QR code:\n{text_of(app)}")
    order = creates()[-1]["json"]
    check(order == {"amount": 50, "payment_method": "alipay"}, f"order {order}")
    first = by_test_id(app, "qr-countdown")
    check(wait_until(lambda: by_test_id(app, "qr-countdown") not in (first, None), timeout=3), f"the timer stands at {first}")
    check(first in ("2:00", "1:59"), f"countdown starts at {first!r}")
    time.sleep(0.3)
    shot = shots.take(app, "qr-code")
    qr = app.driver.find_element("css selector", "[data-testid=qr-code]")
    size = js(app, "const r = arguments[0].getBoundingClientRect(); return [r.width, r.height]", qr)
    check(size == [240, 240], f"QR size {size}")
    decoded = qr_text(app, shot, app.driver.find_element("css selector", "[data-testid=pay-qr]"))
    polls = lambda: [r["path"].split("trade_no=")[1] for r in backend.record("request") if "/pay/status?" in r.get("path", "")]
    check(wait_until(polls, timeout=5), "the order is not polled")
    check(decoded == "standin-pay:" + polls()[-1], f"the QR code reads {decoded!r}; the polled order is {polls()[-1]}")

    # The stand-in marks the order paid at its next check.
    backend.control("settings", {"pay_polls": 0})
    check(wait_until(lambda: exists(app, "[data-topup-step=success]"), timeout=5), f"not paid:\n{text_of(app)}")
    check("已成功充值 ¥50.00" in text_of(app), "the success text")
    shots.take(app, "success")
    paid_at = time.time()
    check(wait_until(lambda: not exists(app, "[data-page=payment]"), timeout=5), "the dialog stayed open")
    waited = time.time() - paid_at
    check(2.0 <= waited <= 4.5, f"closed {waited:.1f} s after the success")
    check(wait_until(lambda: by_test_id(app, "settings-balance") == "¥60", timeout=5),
          f"balance after the top-up {by_test_id(app, 'settings-balance')!r}")
    time.sleep(0.2)
    shots.take(app, "balance-refreshed")


HELLO = {"type": "worker_node_hello", "source_device_id": "42",
         "payload": {"worker": {"displayName": "深圳工位 Mac mini", "platform": "darwin"}}}


def journey_nodes(app, backend, record):
    shots = Shots("nodes")
    sign_in_through_page(app)
    nav = js(app, "return [...document.querySelectorAll('[data-nav]')].map(b => b.dataset.nav)")
    check(nav == ["chat", "control", "nodes", "skills", "security"], f"navigation with every menu: {nav}")
    check(wait_until(lambda: by_test_id(app, "status-badge") == "在线", timeout=10), "the backend link is not up")
    backend.control("push", {"message": HELLO})
    click(app, "[data-nav=nodes]")
    check(wait_until(lambda: exists(app, "[data-page=nodes]"), timeout=5), "no nodes page")
    check(wait_until(lambda: by_test_id(app, "gateway-chip") == "网关在线", timeout=10), "the gateway is not shown online")
    check(wait_until(lambda: by_test_id(app, "node-name") == "深圳工位 Mac mini", timeout=15),
          f"the worker never showed:\n{text_of(app)}")
    page = text_of(app)
    for text in ("@【深圳工位 Mac mini】", "在线", "节点状态与接入总览", "在线 1 / 已登记", "未上报命令"):
        check(text in page, f"{text!r} missing:\n{page}")
    time.sleep(0.3)
    shots.take(app, "worker-node")

    fill(app, "worker-label", "  ")
    fill(app, "worker-hours", "1.5")
    press(app, button(app, "生成 Worker Secret"))
    check(by_test_id(app, "worker-secret-error") == "有效期小时数必须是大于等于 0 的整数", "the hours rule")
    fill(app, "worker-hours", "72")
    press(app, button(app, "生成 Worker Secret"))
    check(wait_until(lambda: by_test_id(app, "worker-secret-value"), timeout=10), f"no secret:\n{text_of(app)}")
    secret = by_test_id(app, "worker-secret-value")
    sent = [r["json"] for r in backend.record("request") if r["method"] == "POST" and r["path"].endswith("/worker-connect-tokens")]
    device = js(app, "return JSON.parse(localStorage.getItem('currentDevice')).id")
    check(sent == [{"bridge_device_id": device, "expires_in_hours": 72}], f"sent {sent}")
    result = by_test_id(app, "worker-secret-result")
    check(secret.startswith("wks_") and f"bridge_device_id: {device}" in result and "expires_at: 20" in result, f"result {result}")
    stored = js(app, "return JSON.stringify(Object.assign({}, localStorage))")
    check(secret not in stored and secret not in app.output(), "the secret was kept")
    js(app, "document.querySelector('[data-testid=worker-secret-result]').scrollIntoView({block: 'center', behavior: 'instant'})")
    time.sleep(0.2)
    shots.take(app, "worker-secret")
    # Shown once: gone when the page is left and opened again.
    click(app, "[data-nav=chat]")
    click(app, "[data-nav=nodes]")
    check(wait_until(lambda: exists(app, "[data-page=nodes]"), timeout=5), "no nodes page")
    check(by_test_id(app, "worker-secret-value") is None, "the secret is shown again")


JOURNEYS = {"models": journey_models, "logout": journey_logout, "topup": journey_topup, "nodes": journey_nodes}


def main():
    if len(sys.argv) < 4:
        skip("usage: test_journey_settings.py BINARY BACKEND_DIR JOURNEY")
    backend_dir, journey = sys.argv[2], sys.argv[3]
    if not os.path.isfile(os.path.join(backend_dir, "server.mjs")):
        skip(f"the backend stand-in is not staged in {backend_dir}")
    if journey == "topup" and not os.access("/usr/bin/zbarimg", os.X_OK):
        skip("zbarimg is not installed (zbar-tools)")
    record = record_gateway()
    backend = Backend(backend_dir)
    try:
        def case(app):
            if not has_dispatcher(app):
                skip("the start-up spine is not merged yet")
            JOURNEYS[journey](app, backend, record)

        run(case)
    finally:
        backend.stop()
        shutil.rmtree(os.path.dirname(record), ignore_errors=True)


if __name__ == "__main__":
    main()
