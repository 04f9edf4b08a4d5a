"""Runs the real brontal window under a private Xvfb and drives it with WebKitWebDriver."""
import contextlib
import glob
import os
import shutil
import subprocess
import sys
import tempfile
import time

SKIP = 77  # CTest SKIP_RETURN_CODE


def skip(reason):
    print(f"SKIP: {reason}")
    sys.exit(SKIP)


@contextlib.contextmanager
def xvfb():
    """Starts Xvfb on a display number it picks itself (-displayfd), so parallel tests never clash."""
    xvfb_bin = shutil.which("Xvfb")
    if not xvfb_bin:
        skip("Xvfb is not installed")
    r, w = os.pipe()
    proc = subprocess.Popen([xvfb_bin, "-displayfd", str(w), "-screen", "0", "1280x1024x24", "-nolisten", "tcp"],
                            pass_fds=(w,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(w)
    number = b""
    with os.fdopen(r, "rb") as f:
        while not number.endswith(b"\n"):
            c = f.read(1)
            if not c:
                break
            number += c
    if not number.strip():
        proc.kill()
        raise RuntimeError("Xvfb did not report a display")
    try:
        yield ":" + number.decode().strip()
    finally:
        proc.terminate()
        try:
            proc.wait(5)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()


class App:
    """One run of the app in a fresh HOME, under WebDriver control."""

    def __init__(self, binary, workdir, display):
        from selenium import webdriver
        from selenium.webdriver.webkitgtk.options import Options

        self.workdir = workdir
        self.binary = binary
        self.home = os.path.join(workdir, "home")
        self.tmp = os.path.join(workdir, "tmp")
        os.makedirs(self.home, exist_ok=True)
        os.makedirs(self.tmp, exist_ok=True)
        os.environ.update({
            "HOME": self.home, "TMPDIR": self.tmp, "DISPLAY": display,
            "WEBKIT_DISABLE_COMPOSITING_MODE": "1", "NO_AT_BRIDGE": "1",
        })
        for k in ("XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"):
            os.environ.pop(k, None)
        self.log_path = os.path.join(workdir, "driver.log")
        o = Options()
        o.binary_location = binary
        o.add_argument("--automation")
        o.set_capability("browserName", "brontal")
        self.driver = webdriver.WebKitGTK(executable_path="/usr/bin/WebKitWebDriver", options=o,
                                          service_log_path=self.log_path)
        self.driver.set_script_timeout(60)
        self.driver.get("app://localhost/")

    def call(self, script, *args):
        """Runs async page code; `done(value)` ends it. Returns the value."""
        return self.driver.execute_async_script(
            "const done = arguments[arguments.length - 1];\n" + script, *args)

    def invoke(self, cmd, args=None):
        """{'ok': value} or {'err': rejection} of window.__native.invoke."""
        return self.call(
            "window.__native.invoke(arguments[0], arguments[1]).then(v => done({ok: v}), e => done({err: e}));",
            cmd, args or {})

    def output(self):
        """The app's log files; without any, what the driver and the app printed."""
        text = ""
        for p in sorted(glob.glob(os.path.join(self.home, ".brontal", "logs", "*.log"))):
            with open(p, errors="replace") as f:
                text += f.read()
        if not text:
            with contextlib.suppress(OSError):
                with open(self.log_path, errors="replace") as f:
                    text += f.read()
        return text

    def quit(self):
        with contextlib.suppress(Exception):
            self.driver.quit()


def has_dispatcher(app):
    """The command table answers application commands; before it exists every one is 'not found'."""
    r = app.invoke("get_openclaw_startup_status")
    return not ("err" in r and isinstance(r["err"], str) and r["err"].endswith(" not found"))


def run(case_fn):
    binary = sys.argv[1]
    if not os.access(binary, os.X_OK):
        skip(f"{binary} is not built")
    if not os.access("/usr/bin/WebKitWebDriver", os.X_OK):
        skip("WebKitWebDriver is not installed (webkit2gtk-driver)")
    try:
        import selenium  # noqa: F401
    except ImportError:
        skip("python3-selenium is not installed")
    base = os.environ.get("BRONTAL_E2E_WORKDIR") or os.getcwd()
    workdir = tempfile.mkdtemp(prefix="e2e-", dir=base)
    try:
        with xvfb() as display:
            app = App(binary, workdir, display)
            try:
                case_fn(app)
            finally:
                app.quit()
    finally:
        shutil.rmtree(workdir, ignore_errors=True)
    print("PASS")


def check(cond, message):
    if not cond:
        raise AssertionError(message)


def wait_until(fn, timeout=10.0, step=0.1):
    end = time.time() + timeout
    while time.time() < end:
        v = fn()
        if v:
            return v
        time.sleep(step)
    return fn()
