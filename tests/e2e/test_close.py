"""Closing the window: the page cancels the close request and closes the window itself a moment
later; the exit clean-up runs once, at the first close request, and the later run events only log
that it was done."""
import os

from harness import check, has_dispatcher, run, skip, wait_until


def case(app):
    if not has_dispatcher(app):
        skip("the start-up spine is not merged yet")
    # The page cancels the first request, shows its overlay and closes the window itself: the
    # run events see two requests, and only the second lets the window go.
    check(wait_until(lambda: app.driver.execute_script("return !!document.querySelector('[data-testid]')")),
          "the page did not start")
    try:
        app.invoke("plugin:window|close")
    except Exception:
        pass  # the window may go before the answer reaches the driver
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
