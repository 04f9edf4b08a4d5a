"""What the journeys through the interface share: reading and driving the page, signing in
through it, the backend stand-in's REST calls and the gateway stand-in's record."""
import json
import os
import tempfile
import urllib.request

from harness import check, wait_until

PHONE = "13800138000"
CODE = "123456"  # the stand-in's fixed SMS code
BACKEND = "http://127.0.0.1:18080/api/v1"


def text_of(app):
    return app.driver.execute_script("return document.body ? document.body.innerText : ''")


def wait_text(app, text, timeout=30):
    check(wait_until(lambda: text in text_of(app), timeout=timeout),
          f"{text!r} never showed; the page reads:\n{text_of(app)}\n--- log:\n{app.output()[-2000:]}")


def button(app, label):
    from selenium.webdriver.common.by import By
    return app.driver.find_element(By.XPATH, f"//button[normalize-space()='{label}']")


def by_test_id(app, test_id):
    return app.driver.execute_script(
        "const e = document.querySelector(`[data-testid='${arguments[0]}']`); return e ? e.innerText : null", test_id)


def js(app, script, *args):
    return app.driver.execute_script(script, *args)


def exists(app, selector):
    return js(app, "return !!document.querySelector(arguments[0])", selector)


def rest(path, body=None, token=None):
    headers = {"Content-Type": "application/json"}
    if token:
        headers["Authorization"] = "Bearer " + token
    req = urllib.request.Request(BACKEND + path, data=None if body is None else json.dumps(body).encode(),
                                 method="GET" if body is None else "POST", headers=headers)
    with urllib.request.urlopen(req, timeout=10) as r:
        return json.loads(r.read())


def sign_in_through_page(app, shots=None):
    """Login page → code with its countdown → sign-in → main layout."""
    wait_text(app, "登录账号")
    if shots:
        shots.take(app, "login")
    app.driver.find_element("css selector", "input[name=phone]").send_keys(PHONE)
    button(app, "获取验证码").click()
    check(wait_until(lambda: app.driver.execute_script(
        "const b = [...document.querySelectorAll('button')].find(b => /^\\d+s$/.test(b.innerText));"
        "return b ? [b.innerText, b.disabled] : null"), timeout=10), "no countdown on the code button")
    if shots:
        shots.take(app, "code-countdown")
    app.driver.find_element("css selector", "input[name=code]").send_keys(CODE)
    button(app, "登录").click()
    check(wait_until(lambda: by_test_id(app, "main-layout") is not None, timeout=30),
          f"no main layout after sign-in:\n{text_of(app)}\n{app.output()[-2000:]}")
    # The sign-in runs on after the page switched: its device and link steps end it.
    check(wait_until(lambda: app.driver.execute_script("return localStorage.getItem('currentDevice')")
                     and by_test_id(app, "status-badge") != "连接中", timeout=30), "the sign-in did not finish")


def record_gateway():
    """A fresh file the gateway stand-in that the app starts records into."""
    record = os.path.join(tempfile.mkdtemp(prefix="gateway-record-", dir=os.environ.get("BRONTAL_E2E_WORKDIR") or None),
                          "record.jsonl")
    os.environ["OPENCLAW_STANDIN_RECORD"] = record
    return record


def gateway_record(path):
    entries = []
    if os.path.exists(path):
        with open(path) as f:
            entries = [json.loads(line) for line in f if line.strip()]
    return entries
