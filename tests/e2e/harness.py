"""Runs the real brontal window under a private Xvfb and drives it with WebKitWebDriver."""
import contextlib
import glob
import os
import random
import select
import shutil
import socket
import subprocess
import sys
import tempfile
import time

SKIP = 77  # CTest SKIP_RETURN_CODE
# Selenium waits for ever on a driver that never answers; well above the page scripts' own 60 s.
DRIVER_TIMEOUT = 120
# The fixed ports of the stand-ins and the app, never handed out as free.
FIXED_PORTS = {18080, 18889, 30889}


def skip(reason):
    print(f"SKIP: {reason}")
    sys.exit(SKIP)


def free_port():
    """A free port below the kernel's ephemeral range. A port taken from bind(0) is free only until
    the next bind(0) or outgoing connection of any process: under a parallel suite another test's
    server (one that reads and never answers) can own it by the time the driver or the app binds it,
    and the driver's requests then hang."""
    try:
        with open("/proc/sys/net/ipv4/ip_local_port_range") as f:
            ephemeral = int(f.read().split()[0])
    except (OSError, ValueError, IndexError):
        ephemeral = 32768
    low = 20000 if ephemeral > 21000 else 1024
    for _ in range(200):
        port = random.randrange(low, ephemeral)
        if port in FIXED_PORTS:
            continue
        with socket.socket() as s:
            try:
                s.bind(("127.0.0.1", port))
            except OSError:
                continue
        return port
    raise RuntimeError(f"no free port in {low}-{ephemeral - 1}")


# The system utilities the program runs, as doubles that record each call in tools.log. kill, ps
# and lsof act on the pids they are given or only read, so theirs go on to the real ones; pkill
# (a kill by name, which would reach other tests' processes) and xdg-open (a browser) only record.
RECORDED_TOOLS = {"kill": True, "ps": True, "lsof": True, "pkill": False, "xdg-open": False}


def tool_doubles(directory):
    """Writes the doubles into DIRECTORY/tools and returns that folder, for the program's --tools."""
    import shlex
    tools = os.path.join(directory, "tools")
    os.makedirs(tools, exist_ok=True)
    log = shlex.quote(os.path.join(directory, "tools.log"))
    for name, passes_on in RECORDED_TOOLS.items():
        real = shutil.which(name) if passes_on else None
        then = f'exec {shlex.quote(real)} "$@"' if real else ("exit 0" if name == "xdg-open" else "exit 1")
        path = os.path.join(tools, name)
        with open(path, "w") as f:
            f.write(f'#!/bin/sh\nprintf "%s\\n" "{name} $*" >>{log}\n{then}\n')
        os.chmod(path, 0o755)
    return tools


def recorded_tools(directory):
    """The calls the doubles of tool_doubles(DIRECTORY) recorded, one line each."""
    try:
        with open(os.path.join(directory, "tools.log"), errors="replace") as f:
            return f.read().splitlines()
    except FileNotFoundError:
        return []


def bound_driver_requests():
    from selenium.webdriver.remote.remote_connection import RemoteConnection
    RemoteConnection.set_timeout(DRIVER_TIMEOUT)


def read_line(stream, timeout, what):
    """One line from a child's pipe, or a failure naming what did not arrive in time."""
    end = time.time() + timeout
    line = b""
    while not line.endswith(b"\n"):
        left = end - time.time()
        if left <= 0 or not select.select([stream], [], [], left)[0]:
            raise RuntimeError(f"{what} within {timeout} s (read so far: {line!r})")
        c = os.read(stream.fileno(), 1)
        if not c:
            break
        line += c
    return line.decode(errors="replace")


@contextlib.contextmanager
def xvfb():
    """Starts Xvfb on a display number it picks itself (-displayfd), so parallel tests never clash.

    -noreset: by default the server resets when its last client leaves, and a program restarted by
    the one that just exited can then find no display to open."""
    xvfb_bin = shutil.which("Xvfb")
    if not xvfb_bin:
        skip("Xvfb is not installed")
    r, w = os.pipe()
    proc = subprocess.Popen([xvfb_bin, "-displayfd", str(w), "-screen", "0", "1280x1024x24", "-nolisten", "tcp", "-noreset"],
                            pass_fds=(w,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(w)
    try:
        with os.fdopen(r, "rb") as f:
            number = read_line(f, 30, "Xvfb did not report its display")
    except RuntimeError:
        proc.kill()
        proc.wait()
        raise
    if not number.strip():
        proc.kill()
        proc.wait()
        raise RuntimeError("Xvfb did not report a display")
    try:
        yield ":" + number.strip()
    finally:
        proc.terminate()
        try:
            proc.wait(5)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()


class App:
    """One run of the app in a fresh HOME, under WebDriver control."""

    def __init__(self, binary, workdir, display, args=(), compositing=False):
        from selenium import webdriver
        from selenium.webdriver.webkitgtk.options import Options

        self.workdir = workdir
        self.binary = binary
        self.display = display
        self.compositing = compositing
        self.args = tuple(args)
        self.home = os.path.join(workdir, "home")
        self.tmp = os.path.join(workdir, "tmp")
        os.makedirs(self.home, exist_ok=True)
        os.makedirs(self.tmp, exist_ok=True)
        os.environ.update({
            "HOME": self.home, "TMPDIR": self.tmp, "DISPLAY": display,
            "WEBKIT_DISABLE_COMPOSITING_MODE": "1", "NO_AT_BRIDGE": "1",
        })
        # As users run it, composited (the window tests run without, which is lighter).
        if compositing:
            os.environ.pop("WEBKIT_DISABLE_COMPOSITING_MODE")
        for k in ("XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"):
            os.environ.pop(k, None)
        self.log_path = os.path.join(workdir, "driver.log")
        self.tools = tool_doubles(workdir)
        o = Options()
        o.binary_location = binary
        o.add_argument("--automation")
        o.add_argument("--tools")
        o.add_argument(self.tools)
        # A test's own --tools comes after the doubles: each tool it holds replaces that double.
        for a in self.args:
            o.add_argument(a)
        o.set_capability("browserName", "brontal")
        bound_driver_requests()
        self.driver = webdriver.WebKitGTK(executable_path="/usr/bin/WebKitWebDriver", port=free_port(), options=o,
                                          service_log_path=self.log_path)
        self.driver.set_script_timeout(60)
        self.driver.get("app://localhost/")

    def call(self, script, *args):
        """Runs async page code; `done(value)` ends it. Returns the value."""
        import urllib3
        try:
            return self.driver.execute_async_script(
                "const done = arguments[arguments.length - 1];\n" + script, *args)
        except urllib3.exceptions.TimeoutError as e:
            raise AssertionError(f"the driver did not answer within {DRIVER_TIMEOUT} s the page call "
                                 f"{script.strip()[:200]!r} {args!r}") from e

    def invoke(self, cmd, args=None):
        """{'ok': value} or {'err': rejection} of window.__native.invoke."""
        return self.call(
            "window.__native.invoke(arguments[0], arguments[1]).then(v => done({ok: v}), e => done({err: e}));",
            cmd, args or {})

    def tool_calls(self):
        """What the program asked of the system utilities, as "name args" lines."""
        return recorded_tools(self.workdir)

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
        App.__init__(self, self.binary, self.workdir, self.display, self.args, self.compositing)


def has_dispatcher(app):
    """The command table answers application commands; before it exists every one is 'not found'."""
    r = app.invoke("get_openclaw_startup_status")
    return not ("err" in r and isinstance(r["err"], str) and r["err"].endswith(" not found"))


def run(case_fn, args=(), compositing=False):
    """Runs case_fn(app) against one run of the app; ARGS are the app's test options (--tools DIR)."""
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
            app = App(binary, workdir, display, args, compositing)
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
        # The X screen lags the page: what the page holds now is drawn by the second frame from
        # now. A page that does not answer (closing, gone) is taken as it stands.
        with contextlib.suppress(Exception):
            app.driver.execute_async_script(
                "const done = arguments[arguments.length - 1];"
                "requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(done, 0)));")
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
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        try:
            line = read_line(self.proc.stdout, 30, "the backend stand-in did not report listening")
        except RuntimeError:
            self.stop()
            raise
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
