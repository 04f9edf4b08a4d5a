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
        self.display = display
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

    def restart(self):
        """Ends this run of the app and starts it again on the same HOME, as a user reopening it."""
        self.quit()
        check(wait_until(lambda: "[App] exit: " in self.output(), timeout=20),
              "the app did not exit:\n" + self.output()[-3000:])
        App.__init__(self, self.binary, self.workdir, self.display)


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


def x_screenshot(display, path):
    """The whole X screen as the user would see it (WebDriver's own screenshot hangs here)."""
    subprocess.run(["import", "-display", display, "-window", "root", path], check=True, timeout=30,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


class Shots:
    """Numbered screenshots of one journey under the build tree, kept for review."""

    def __init__(self, journey):
        base = os.environ.get("BRONTAL_E2E_SHOTS") or os.path.join(os.getcwd(), "e2e-shots")
        self.dir = os.path.join(base, journey)
        shutil.rmtree(self.dir, ignore_errors=True)
        os.makedirs(self.dir)
        self.count = 0

    def take(self, app, name):
        self.count += 1
        path = os.path.join(self.dir, f"{self.count:02d}-{name}.png")
        x_screenshot(app.display, path)
        return path


def page_origin_on_screen(app):
    """Where the page's (0, 0) lies on the X screen: the window's frame is even on every side."""
    out = subprocess.run(["xdotool", "search", "--name", "^Brontal$"], env={**os.environ, "DISPLAY": app.display},
                         capture_output=True, text=True, timeout=10).stdout.split()
    inner = app.driver.execute_script("return [innerWidth, innerHeight]")
    best = None
    for wid in out:
        geo = subprocess.run(["xdotool", "getwindowgeometry", "--shell", wid], env={**os.environ, "DISPLAY": app.display},
                             capture_output=True, text=True, timeout=10).stdout
        g = dict(line.split("=", 1) for line in geo.split() if "=" in line)
        w, h = int(g["WIDTH"]), int(g["HEIGHT"])
        if w >= inner[0] and h >= inner[1] and (best is None or w * h > best[2] * best[3]):
            best = (int(g["X"]), int(g["Y"]), w, h)
    check(best is not None, f"no window of the page's size among {out}")
    x, y, w, h = best
    return x + (w - inner[0]) // 2, y + (h - inner[1]) // 2


class Backend:
    """The backend stand-in on 127.0.0.1:PORT, run for one test and stopped by its pid."""

    def __init__(self, directory, port=18080):
        import json
        import urllib.request
        self._json, self._request = json, urllib.request
        self.port = port
        self.proc = subprocess.Popen(["node", os.path.join(directory, "server.mjs"), "--host", "127.0.0.1",
                                      "--port", str(port), "--exit-with-stdin"],
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        line = self.proc.stdout.readline()
        if "listening" not in line:
            self.stop()
            raise RuntimeError(f"backend stand-in did not start: {line!r}")

    def control(self, path, body=None, method="POST"):
        data = None if body is None and method == "GET" else self._json.dumps(body or {}).encode()
        req = self._request.Request(f"http://127.0.0.1:{self.port}/standin/{path}", data=data, method=method,
                                    headers={"Content-Type": "application/json"})
        with self._request.urlopen(req, timeout=10) as r:
            return self._json.loads(r.read() or b"null")

    def record(self, kinds="request"):
        return self.control(f"record?kind={kinds}", method="GET")["entries"]

    def stop(self):
        with contextlib.suppress(Exception):
            self.proc.stdin.close()
        try:
            self.proc.wait(5)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
