"""Journeys through what a first look at the window shows, against the gateway stand-in and the
backend stand-in: the page's alert as the application's own dialog (the missing model
credentials at start-up), the main layout in a small window, and a stored sign-in whose user is
torn.

Arguments: the brontal binary, the staged backend stand-in's folder, and the journey's name
(alert, small, torn)."""
import json
import os
import subprocess
import sys
import time

from harness import Backend, Shots, check, has_dispatcher, run, skip, wait_until
from journey import CODE, PHONE, by_test_id, rest, sign_in_through_page, text_of, wait_text


def xdotool(app, *args):
    return subprocess.run(["xdotool", *args], env={**os.environ, "DISPLAY": app.display}, capture_output=True,
                          text=True, timeout=10).stdout


def visible_windows(app):
    return xdotool(app, "search", "--onlyvisible", "--name", "^Brontal$").split()


def geometry(app, wid):
    g = dict(line.split("=", 1) for line in xdotool(app, "getwindowgeometry", "--shell", wid).split() if "=" in line)
    return int(g["X"]), int(g["Y"]), int(g["WIDTH"]), int(g["HEIGHT"])


def store_sign_in(app, with_user=True, user_text=None):
    """A sign-in as an earlier run left it in local storage, then the page starts again."""
    reply = rest("/auth/verify-login", {"phone": PHONE, "code": CODE})
    user = user_text if user_text is not None else json.dumps(reply["user"])
    app.driver.execute_script("localStorage.setItem('token', arguments[0]);"
                              "if (arguments[1] !== null) localStorage.setItem('user', arguments[1]);"
                              "location.reload(); return true;", reply["token"], user if with_user else None)


def journey_alert(app, backend):
    shots = Shots("window-alert")
    wait_text(app, "登录账号", timeout=60)
    # Signed in on the backend, but this machine holds no official model credentials: the
    # start-up's model sync finds the account's models without them.
    main_window = visible_windows(app)
    store_sign_in(app)
    dialog = wait_until(lambda: [w for w in visible_windows(app) if w not in main_window], timeout=30)
    check(dialog, "no dialog over the window:\n" + app.output()[-2000:])
    wid = dialog[0]
    check(xdotool(app, "getwindowname", wid).strip() == "Brontal", f"dialog title {xdotool(app, 'getwindowname', wid)!r}")
    time.sleep(0.3)
    shots.take(app, "missing-credentials-alert")
    # Its one button, "确定", fills the bottom row: the user presses it.
    x, y, w, h = geometry(app, wid)
    xdotool(app, "mousemove", str(x + w // 2), str(y + h - 16), "click", "1")
    check(wait_until(lambda: len(visible_windows(app)) == len(main_window), timeout=5), "the dialog stayed open")
    wait_text(app, "登录账号", timeout=10)
    stored = app.driver.execute_script("return ['token', 'user', 'currentDevice'].map(k => localStorage.getItem(k))")
    check(stored == [None, None, None], f"the sign-in was kept: {stored}")
    shots.take(app, "signed-out")


def journey_small(app, backend):
    shots = Shots("window-small")
    sign_in_through_page(app)
    for _ in range(3):
        check("ok" in app.invoke("create_chat_session", {}), "the gateway made no session")
    # The list shows the gateway's sessions as the sidebar loads it.
    app.driver.execute_script("location.reload(); return true;")
    check(wait_until(lambda: app.driver.execute_script("return document.querySelectorAll('[data-session]').length") >= 3,
                     timeout=30), "the sessions are not listed:\n" + text_of(app))
    app.driver.set_window_rect(width=720, height=520)
    check(wait_until(lambda: app.driver.execute_script("return [innerWidth, innerHeight]") == [720, 520], timeout=5),
          f"window {app.driver.execute_script('return [innerWidth, innerHeight]')}")
    time.sleep(0.5)
    shots.take(app, "720x520")
    layout = app.driver.execute_script("""
      const box = (e) => { const r = e.getBoundingClientRect(); return [r.top, r.bottom]; };
      const list = document.querySelector('[data-testid=session-list]');
      return {
        list: box(list),
        row: box(document.querySelector('[data-session]')),
        card: box(document.querySelector('[data-testid=user-card]')),
        scrolled: document.querySelector('[data-testid=sidebar]').scrollTop,
        height: innerHeight,
      };""")
    list_top, list_bottom = layout["list"]
    row_top, row_bottom = layout["row"]
    check(list_top <= row_top and row_bottom <= list_bottom, f"no whole session row in view: {layout}")
    card_top, card_bottom = layout["card"]
    check(0 <= card_top and card_bottom <= layout["height"] and layout["scrolled"] == 0, f"the user card is cut off: {layout}")


def journey_torn(app, backend):
    shots = Shots("window-torn")
    wait_text(app, "登录账号", timeout=60)
    # The page speaks Chinese, and so do the web view's own texts.
    lang = app.driver.execute_script(
        "return [navigator.language, document.querySelector('input[name=phone]').validationMessage]")
    check(lang == ["zh-CN", "填写此字段"], f"language and validation text: {lang}")
    # The code button keeps its width through all its labels.
    app.driver.execute_script("""
      const b = [...document.querySelectorAll('button')].find((e) => e.innerText === '获取验证码');
      window.__codeButton = [[b.innerText, b.getBoundingClientRect().width]];
      new MutationObserver(() => window.__codeButton.push([b.innerText, b.getBoundingClientRect().width]))
        .observe(b, { subtree: true, childList: true, characterData: true });""")
    app.driver.find_element("css selector", "input[name=phone]").send_keys(PHONE)
    app.driver.find_element("xpath", "//button[normalize-space()='获取验证码']").click()
    check(wait_until(lambda: any(t == "60s" for t, _ in app.driver.execute_script("return window.__codeButton")), timeout=5),
          f"no countdown: {app.driver.execute_script('return window.__codeButton')}")
    seen = app.driver.execute_script("return window.__codeButton")
    labels = [t for t, _ in seen]
    check({"获取验证码", "发送中...", "60s"} <= set(labels) and len({w for _, w in seen}) == 1,
          f"the code button's labels and widths: {seen}")
    shots.take(app, "code-countdown")
    store_sign_in(app, user_text='{"id":42,"pho')
    wait_text(app, "登录账号", timeout=60)
    time.sleep(0.3)
    check(by_test_id(app, "main-layout") is None and "未登录用户" not in text_of(app), "a layout without a user showed")
    stored = app.driver.execute_script("return ['token', 'user', 'currentDevice'].map(k => localStorage.getItem(k))")
    check(stored == [None, None, None], f"the torn sign-in was kept: {stored}")
    shots.take(app, "login-page")


def main():
    if len(sys.argv) < 4:
        skip("usage: test_journey_window.py BINARY BACKEND_DIR JOURNEY")
    backend_dir, journey = sys.argv[2], sys.argv[3]
    if not os.path.isfile(os.path.join(backend_dir, "server.mjs")):
        skip(f"the backend stand-in is not staged in {backend_dir}")
    if journey == "alert" and not os.access("/usr/bin/xdotool", os.X_OK):
        skip("xdotool is not installed")
    backend = Backend(backend_dir)
    try:
        def case(app):
            if not has_dispatcher(app):
                skip("the start-up spine is not merged yet")
            {"alert": journey_alert, "small": journey_small, "torn": journey_torn}[journey](app, backend)

        run(case)
    finally:
        backend.stop()


if __name__ == "__main__":
    main()
