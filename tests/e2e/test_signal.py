"""A stop signal to the window process is an exit request: the clean-up runs before it ends."""
import os
import signal

from harness import check, has_dispatcher, run, skip, wait_until


def app_pid(app, binary):
    """The program's process: the one running the binary with this test's HOME."""
    want = os.path.realpath(binary)
    for d in os.listdir("/proc"):
        if not d.isdigit():
            continue
        try:
            if os.path.realpath(f"/proc/{d}/exe") != want:
                continue
            with open(f"/proc/{d}/environ", "rb") as f:
                env = f.read().split(b"\0")
        except OSError:
            continue
        if f"HOME={app.home}".encode() in env:
            return int(d)
    return None


def case(app):
    if not has_dispatcher(app):
        skip("the start-up spine is not merged yet")
    import sys
    pid = app_pid(app, sys.argv[1])
    check(pid, "the program's process was not found")
    os.kill(pid, signal.SIGTERM)
    text = wait_until(lambda: "[App] exit: OpenClaw cleanup already handled, skip" in app.output() and app.output(),
                      timeout=15)
    check(text, "no exit clean-up after SIGTERM:\n" + app.output()[-2000:])
    check("[App] exit-requested: cleaning up OpenClaw..." in text, "the clean-up did not run for the exit request")
    check(wait_until(lambda: not os.path.exists(f"/proc/{pid}") or
                     open(f"/proc/{pid}/stat").read().split()[2] == "Z", timeout=10), "the program did not end")


if __name__ == "__main__":
    run(case)
