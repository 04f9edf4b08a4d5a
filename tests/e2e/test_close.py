"""Closing the window: the page may cancel a close request and close later; the exit clean-up
runs once, at the first close request, and the later run events only log that it was done."""
import os
import time

from harness import check, has_dispatcher, run, skip, wait_until


def case(app):
    if not has_dispatcher(app):
        skip("the start-up spine is not merged yet")
    # A handler that cancels the first request, as the interface does while it shows its overlay.
    app.call("""
      window.__closeCount = 0;
      window.__native.onCloseRequested((e) => { window.__closeCount++; if (window.__closeCount === 1) e.preventDefault(); })
        .then(() => done(true));
    """)
    app.invoke("plugin:window|close")
    check(wait_until(lambda: app.driver.execute_script("return window.__closeCount") == 1), "no close request seen")
    time.sleep(0.3)
    # Still open: the page answers.
    check(app.driver.execute_script("return document.readyState") == "complete", "window went away")
    check("[App] window-close-requested: cleaning up OpenClaw..." in app.output(), "clean-up did not start")

    # The second request is not cancelled, so the window goes and the application exits.
    try:
        app.invoke("plugin:window|close")
    except Exception:
        pass
    text = wait_until(lambda: "[App] exit: OpenClaw cleanup already handled, skip" in app.output() and app.output(),
                      timeout=15)
    check(text, "the application did not exit:\n" + app.output()[-3000:])
    lines = [l for l in text.splitlines() if "[App]" in l]
    check(sum("cleaning up OpenClaw..." in l for l in lines) == 1, f"clean-up ran more than once: {lines}")
    for expected in ("[App] window-close-requested: OpenClaw cleanup already handled, skip",
                     "[App] exit-requested: OpenClaw cleanup already handled, skip",
                     "[App] exit: OpenClaw cleanup already handled, skip"):
        check(any(expected in l for l in lines), f"missing {expected!r}: {lines}")
    i = next(n for n, l in enumerate(lines) if "cleaning up OpenClaw..." in l)
    j = next(n for n, l in enumerate(lines) if "exit: OpenClaw cleanup already handled" in l)
    check(i < j, f"wrong order: {lines}")


if __name__ == "__main__":
    run(case)
