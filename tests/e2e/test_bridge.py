"""Commands from the page: results, error texts, refused shell commands, confined navigation."""
import os
import sys

from harness import check, has_dispatcher, run, skip, wait_until


def case(app):
    # Shell commands outside the capability are refused with an error the page can handle.
    r = app.invoke("plugin:app|version")
    check("err" in r and isinstance(r["err"], str) and "not allowed" in r["err"], f"app version: {r}")
    r = app.invoke("plugin:opener|open_path", {"path": "/etc/hosts"})
    check("err" in r, f"open_path: {r}")
    # A call whose handler ends without answering still gets an answer.
    r = app.invoke("plugin:automation|no_answer")
    check(r == {"err": "command ended without an answer"}, f"unanswered call: {r}")
    # An unknown application command is "not found".
    r = app.invoke("no_such_command")
    check(r == {"err": "command no_such_command not found"}, f"unknown command: {r}")
    # The opener accepts only web, mail and phone addresses.
    # Revealing an item that is not there fails, even inside a folder that is.
    missing = os.path.join(app.home, "no-such-item")
    r = app.invoke("plugin:opener|reveal_item_in_dir", {"path": missing})
    check(r == {"err": "path does not exist: " + missing}, f"reveal of a missing item: {r}")
    r = app.invoke("plugin:opener|open_url", {"url": "file:///etc/passwd"})
    check("err" in r, f"file url opened: {r}")
    # The page cannot leave the app's origin.
    app.driver.execute_script("location.href = 'http://127.0.0.1:9/elsewhere';")
    import time
    time.sleep(0.5)
    check(app.driver.current_url.startswith("app://localhost/"), f"navigated to {app.driver.current_url}")
    check(app.driver.execute_script("return window.open('app://localhost/index.html') === null"), "new window opened")
    # Unknown paths of the embedded page answer 404.
    status = app.call("fetch('/no/such/file.js').then(r => done(r.status), e => done(String(e)));")
    check(status == 404, f"unknown asset: {status}")
    check(app.driver.execute_script("return isSecureContext && !!crypto.subtle"), "not a secure context")

    # A frame of another origin never loads, so nothing in it can reach the bridge.
    r = app.call("""
      const f = document.createElement('iframe');
      window.addEventListener('message', (e) => done('frame said: ' + e.data));
      f.src = 'data:text/html,<script>const h = window.webkit && window.webkit.messageHandlers.__brontal;' +
        'parent.postMessage(h ? "bridge" : "no bridge", "*");</script>';
      document.body.appendChild(f);
      setTimeout(() => done('blocked'), 1500);
    """)
    check(r == "blocked", f"foreign frame: {r}")
    check("[Shell] navigation refused: data:text/html" in app.output(), "the frame was not refused by the shell")

    # A document of another origin in the window gets no command through.
    app.driver.get("about:blank")
    r = app.call("""
      const h = window.webkit && window.webkit.messageHandlers.__brontal;
      if (!h) { done('no bridge'); return; }
      h.postMessage({cmd: 'get_openclaw_startup_status', args: {}}).then((t) => done(JSON.parse(t)), (e) => done(String(e)));
    """)
    check(r == "no bridge" or (isinstance(r, dict) and r.get("ok") is False and "not allowed" in r.get("error", "")),
          f"call from about:blank: {r}")
    app.driver.get("app://localhost/")

    if not has_dispatcher(app):
        skip("the command table is not merged yet; bridge refusals passed")
    # The page starts the gateway as soon as it loads.
    r = app.invoke("get_openclaw_startup_status")
    check(r.get("ok") in ("NotStarted", "Starting", "Ready") or isinstance(r.get("ok"), dict), f"startup status: {r}")
    check(wait_until(lambda: app.driver.execute_script(
        "return !!document.querySelector('[data-testid=startup-screen], [data-testid=login-page]')")),
        "the page shows neither the start-up screen nor the login page")


if __name__ == "__main__":
    run(case)
