"""Closing the window: the page cancels the close request and closes the window itself a moment
later. The exit clean-up runs once, for the close that goes ahead, not for the cancelled request;
the exit run events after it only log that it was done. A close the page keeps cancelling leaves
the gateway running."""
import json
import os

from harness import check, has_dispatcher, run, skip, wait_until


def gateway_pid(app):
    path = os.path.join(app.home, ".brontal", "openclaw-gateway.pid.json")
    if not os.path.exists(path):
        return None
    with open(path) as f:
        return json.load(f)["pid"]


def case(app):
    if not has_dispatcher(app):
        skip("the start-up spine is not merged yet")
    check(wait_until(lambda: app.driver.execute_script("return !!document.querySelector('[data-testid]')")),
          "the page did not start")
    pid = wait_until(lambda: gateway_pid(app), timeout=30)
    check(pid and os.path.exists(f"/proc/{pid}"), "the gateway did not start:\n" + app.output()[-3000:])

    # A handler that keeps the window open: the page's request and its own close a moment later
    # are both cancelled, and nothing is cleaned up.
    app.call("window.__kept = 0; window.__keep = (e) => { window.__kept++; e.preventDefault(); };"
             "window.__native.onCloseRequested(window.__keep).then((stop) => { window.__stopKeeping = stop; done(true); });")
    app.invoke("plugin:window|close")
    check(wait_until(lambda: app.driver.execute_script("return window.__kept") == 2, timeout=5),
          "the page did not close the window itself after the first request")
    check("cleaning up OpenClaw" not in app.output(), "a cancelled close cleaned up:\n" + app.output()[-2000:])
    check(os.path.exists(f"/proc/{pid}"), "a cancelled close stopped the gateway")

    # Without that handler the page lets its close through: the clean-up runs, then the window
    # and the program go.
    app.call("window.__stopKeeping().then(() => done(true));")
    try:
        app.invoke("plugin:window|close")
    except Exception:
        pass  # the window may go before the answer reaches the driver
    text = wait_until(lambda: "[App] exit: OpenClaw cleanup already handled, skip" in app.output() and app.output(),
                      timeout=15)
    check(text, "the application did not exit:\n" + app.output()[-3000:])
    lines = [l for l in text.splitlines() if "[App]" in l]
    check(sum("cleaning up OpenClaw..." in l for l in lines) == 1, f"clean-up ran more than once: {lines}")
    check(any("[App] window-close-requested: cleaning up OpenClaw..." in l for l in lines), f"no clean-up for the close: {lines}")
    for expected in ("[App] exit-requested: OpenClaw cleanup already handled, skip",
                     "[App] exit: OpenClaw cleanup already handled, skip"):
        check(any(expected in l for l in lines), f"missing {expected!r}: {lines}")
    i = next(n for n, l in enumerate(lines) if "cleaning up OpenClaw..." in l)
    j = next(n for n, l in enumerate(lines) if "exit: OpenClaw cleanup already handled" in l)
    check(i < j, f"wrong order: {lines}")


if __name__ == "__main__":
    run(case)
