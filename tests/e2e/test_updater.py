"""Updating in the real window, against a manifest server on 127.0.0.1 and packages signed here.

Each failure (another key, a flipped byte, a path out of the folder, no package for this
platform, a same or older version, a 404, a reply that is not JSON, an endpoint that does not
answer) gives its error or no update, and the installed program folder stays byte for byte
as it was. Then a good update is offered with its notes, downloaded with its progress events,
swapped in, and the restart starts the new program, which reports the new version.

The program runs in attach mode (its own WebKit inspector port, a WebKitWebDriver pointed at
it), so the driver can reach the program again after the restart.
"""
import base64
import glob
import http.server
import json
import os
import shutil
import signal
import subprocess
import sys
import tarfile
import tempfile
import threading
import time

from harness import App, bound_driver_requests, check, free_port, skip, tool_doubles, wait_until, xvfb

OLD, NEW = "0.2.32", "0.2.33"
PLATFORM = "linux-x86_64"
EVENT = "updater-download-progress"


class Server:
    """The update endpoint /update.json in one of several behaviours, and the packages."""

    def __init__(self):
        self.files = {}
        self.mode = ("json", b"{}")
        self.release = threading.Event()
        server = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def log_message(self, *args):
                pass

            def do_GET(self):
                if self.path == "/update.json":
                    kind, body = server.mode
                    if kind == "silent":
                        server.release.wait(60)
                        return
                    status = 404 if kind == "404" else 200
                    ctype = "text/html" if kind in ("404", "html") else "application/json"
                else:
                    body = server.files.get(self.path)
                    status, ctype = (200, "application/gzip") if body is not None else (404, "text/plain")
                    body = body if body is not None else b"not found"
                self.send_response(status)
                self.send_header("Content-Type", ctype)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.httpd.daemon_threads = True
        self.port = self.httpd.server_address[1]
        threading.Thread(target=self.httpd.serve_forever, daemon=True).start()

    def url(self, path):
        return f"http://127.0.0.1:{self.port}{path}"

    def manifest(self, version, platforms, notes="Faster start-up"):
        self.mode = ("json", json.dumps({"version": version, "notes": notes, "pub_date": "2026-12-20T08:00:00Z",
                                         "platforms": platforms}).encode())

    def close(self):
        self.release.set()
        self.httpd.shutdown()


class Program(App):
    """One run of the installed program, reached through its inspector port; the harness's
    calls and log reading work on it."""

    def __init__(self, work, env, proc=None, pid=None):  # not App's: started and attached to apart
        self.work = work
        self.env = env
        self.home = env["HOME"]
        self.log_path = os.path.join(work, "driver.log")
        self.proc = proc
        self.pid = pid if pid is not None else proc.pid
        self.driver = None
        self.driver_proc = None

    @staticmethod
    def start(exe, work, env):
        log = open(os.path.join(work, "program.log"), "ab")
        proc = subprocess.Popen(program_args(exe, work), env=env, stdout=log, stderr=log)
        return Program(work, env, proc=proc)

    def attach(self, timeout=40):
        from selenium import webdriver
        from selenium.webdriver.webkitgtk.options import Options

        bound_driver_requests()
        end = time.time() + timeout
        last = None
        while time.time() < end:
            check(os.path.exists(f"/proc/{self.pid}"), "the program ended:\n" + self.output()[-3000:])
            port = free_port()
            log = open(self.log_path, "ab")
            self.driver_proc = subprocess.Popen(
                ["/usr/bin/WebKitWebDriver", f"--port={port}", "--target=" + self.env["WEBKIT_INSPECTOR_SERVER"]],
                stdout=log, stderr=log)
            try:
                time.sleep(0.3)
                o = Options()
                o.set_capability("browserName", "brontal")
                self.driver = webdriver.Remote(command_executor=f"http://127.0.0.1:{port}", options=o)
                self.driver.set_script_timeout(60)
                self.driver.get("app://localhost/")
                return
            except Exception as e:  # the program is still starting
                last = e
                self.stop_driver()
                time.sleep(0.5)
        raise AssertionError(f"could not attach to the program: {last}\n" + self.output()[-3000:])

    def stop_driver(self):
        if self.driver:
            try:
                self.driver.quit()
            except Exception:
                pass
            self.driver = None
        if self.driver_proc:
            self.driver_proc.terminate()
            try:
                self.driver_proc.wait(5)
            except subprocess.TimeoutExpired:
                self.driver_proc.kill()
            self.driver_proc = None

    def alive(self):
        if self.proc:
            return self.proc.poll() is None
        try:
            with open(f"/proc/{self.pid}/stat") as f:
                return f.read().split(")")[-1].split()[0] != "Z"
        except OSError:
            return False

    def exit(self, what="the program"):
        """Asks the program to exit the normal way and waits until it has."""
        try:
            self.invoke("plugin:process|exit")
        except Exception:
            pass  # the page may go before the answer reaches the driver
        self.stop_driver()
        check(wait_until(lambda: not self.alive(), timeout=20), f"{what} did not exit")

    def end(self):
        self.stop_driver()
        if self.alive():
            os.kill(self.pid, signal.SIGTERM)
            wait_until(lambda: not self.alive(), timeout=15)
        if self.alive():
            os.kill(self.pid, signal.SIGKILL)


def program_args(exe, work):
    """The program's command line: attach mode with the system utilities' doubles."""
    return [exe, "--automation", "--tools", tool_doubles(work)]


def program_cmdline(pid):
    with open(f"/proc/{pid}/cmdline", "rb") as f:
        return f.read().split(b"\0")[:-1]


def programs_at(exe):
    """Pids of the processes running the executable at this path."""
    pids = []
    for d in glob.glob("/proc/[0-9]*"):
        try:
            if os.readlink(d + "/exe") == exe:
                pids.append(int(d.split("/")[-1]))
        except OSError:
            pass
    return pids


def program_env(work, home, display, server, pubkey):
    """The environment of a program run in attach mode, updating from SERVER with PUBKEY."""
    env = {k: v for k, v in os.environ.items()
           if k not in ("XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR")}
    env.update({"HOME": home, "TMPDIR": work, "DISPLAY": display, "NO_AT_BRIDGE": "1",
                "WEBKIT_DISABLE_COMPOSITING_MODE": "1",
                "WEBKIT_INSPECTOR_SERVER": f"127.0.0.1:{free_port()}",
                "BRONTAL_UPDATER_ENDPOINT": server.url("/update.json"),
                "BRONTAL_UPDATER_PUBKEY": b64(pubkey),
                # The endpoint that never answers fails the check after this instead of 20 s.
                "BRONTAL_TEST_TIMINGS": "updater.check_timeout=3000"})
    return env


def run_quiet(args):
    subprocess.run(args, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def stage_program(binary, resources, dest):
    """A program folder as the build stages it: bin/brontal (without debug data, to keep the
    packages small) and Resources/ with the gateway stand-in and a link inside."""
    os.makedirs(os.path.join(dest, "bin"))
    exe = os.path.join(dest, "bin", "brontal")
    shutil.copy2(binary, exe)
    if shutil.which("strip"):
        run_quiet(["strip", "--strip-debug", exe])
    shutil.copytree(os.path.join(resources, "openclaw"), os.path.join(dest, "Resources", "openclaw"), symlinks=True)
    os.symlink("openclaw/package.json", os.path.join(dest, "Resources", "gateway-package.json"))


def need_update_tools(*binaries):
    """Skips unless the programs are built and the driver, minisign and Selenium are installed."""
    for path in binaries:
        if not os.access(path, os.X_OK):
            skip(f"{path} is not built")
    for tool in ("/usr/bin/WebKitWebDriver", shutil.which("minisign") or "/nonexistent"):
        if not os.access(tool, os.X_OK):
            skip(f"{tool} is not installed")
    try:
        import selenium  # noqa: F401
    except ImportError:
        skip("python3-selenium is not installed")


def work_dir(prefix):
    return tempfile.mkdtemp(prefix=prefix, dir=os.environ.get("BRONTAL_E2E_WORKDIR") or os.getcwd())


def restarted(program, exe):
    """The pid of the program that takes the place of PROGRAM, once PROGRAM has ended cleanly."""
    program.stop_driver()
    check(program.proc.wait(30) == 0, "the old program did not end cleanly")
    pids = wait_until(lambda: [p for p in programs_at(exe) if p != program.pid], timeout=20)
    check(pids, "no new program started")
    return pids[0]


def end_run(program, work, server):
    """Stops what a run may leave: its program, any other one started from the installed
    folder, the manifest server and the work folder."""
    if program:
        program.end()
    for pid in programs_at(os.path.join(work, "opt", "Brontal", "bin", "brontal")):
        os.kill(pid, signal.SIGKILL)
    server.close()
    shutil.rmtree(work, ignore_errors=True)


def b64(path):
    with open(path, "rb") as f:
        return base64.b64encode(f.read()).decode()


def same_tree(a, b):
    return subprocess.run(["diff", "-r", "--no-dereference", a, b], stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT).returncode == 0


def main():
    binary, next_binary, packager = sys.argv[1:4]
    need_update_tools(binary, next_binary)
    work = work_dir("e2e-updater-")
    server = Server()
    program = None
    try:
        resources = os.path.join(os.path.dirname(os.path.dirname(binary)), "Resources")
        opt = os.path.join(work, "opt")
        installed = os.path.join(opt, "Brontal")
        reference = os.path.join(work, "reference")
        new_stage = os.path.join(work, "new-stage")
        stage_program(binary, resources, installed)
        shutil.copytree(installed, reference, symlinks=True)
        stage_program(next_binary, resources, new_stage)
        with open(os.path.join(new_stage, "Resources", "openclaw", "NEW"), "w") as f:
            f.write(NEW)

        for k in ("good", "other"):
            run_quiet(["minisign", "-G", "-W", "-p", f"{work}/{k}.pub", "-s", f"{work}/{k}.key"])
        packages = {}
        for k in ("good", "other"):
            out = os.path.join(work, "srv", k)
            subprocess.run([sys.executable, packager, new_stage, "--key", f"{work}/{k}.key",
                            "--base-url", server.url(f"/{k}"), "--out", out, "--version", NEW,
                            "--notes", "Faster start-up"], check=True, stdout=subprocess.DEVNULL)
            with open(os.path.join(out, "update.json")) as f:
                packages[k] = json.load(f)["platforms"][PLATFORM]
            name = packages[k]["url"].rsplit("/", 1)[1]
            with open(os.path.join(out, name), "rb") as f:
                server.files[f"/{k}/{name}"] = f.read()
        good_bytes = server.files[packages["good"]["url"].split(server.url(""), 1)[1]]
        flipped = bytearray(good_bytes)
        flipped[len(flipped) // 2] ^= 0x01
        server.files["/flipped.tar.gz"] = bytes(flipped)
        # Signed with the right key, but one entry climbs out of the program folder.
        unsafe = os.path.join(work, "unsafe.tar.gz")
        with tarfile.open(unsafe, "w:gz") as tar:
            tar.add(os.path.join(new_stage, "bin"), "bin")
            tar.add(os.path.join(new_stage, "Resources", "openclaw", "NEW"), "../escaped")
        run_quiet(["minisign", "-S", "-s", f"{work}/good.key", "-m", unsafe, "-t", f"version:{NEW} file:unsafe.tar.gz"])
        with open(unsafe, "rb") as f:
            server.files["/unsafe.tar.gz"] = f.read()
        # A package once signed as an older version, replayed as the new one.
        old_name = f"brontal-0.0.1-{PLATFORM}.tar.gz"
        replayed = os.path.join(work, old_name)
        with open(replayed, "wb") as f:
            f.write(good_bytes)
        run_quiet(["minisign", "-S", "-s", f"{work}/good.key", "-m", replayed, "-t", f"version:0.0.1 file:{old_name}"])
        server.files[f"/old/{old_name}"] = good_bytes

        with xvfb() as display:
            home = os.path.join(work, "home")
            os.makedirs(home)
            env = program_env(work, home, display, server, f"{work}/good.pub")
            exe = os.path.join(installed, "bin", "brontal")
            program = Program.start(exe, work, env)
            program.attach()

            def entry(url, signature):
                return {PLATFORM: {"url": url, "signature": signature}}

            good = entry(packages["good"]["url"], packages["good"]["signature"])
            unsafe_sig = b64(unsafe + ".minisig")
            replayed_sig = b64(replayed + ".minisig")
            twice = json.dumps({"version": "0.0.1", "platforms": good})[:-1] + f', "version": "{NEW}"}}'

            # (what the endpoint serves, the check's outcome, the install's error)
            cases = [
                ("another key", lambda: server.manifest(NEW, entry(packages["other"]["url"], packages["other"]["signature"])),
                 "offer", "is signed with key"),
                ("flipped byte", lambda: server.manifest(NEW, entry(server.url("/flipped.tar.gz"), packages["good"]["signature"])),
                 "offer", "does not match the package"),
                ("path out of the folder", lambda: server.manifest(NEW, entry(server.url("/unsafe.tar.gz"), unsafe_sig)),
                 "offer", "unsafe entry `../escaped`"),
                ("an old package replayed", lambda: server.manifest(NEW, entry(server.url(f"/old/{old_name}"), replayed_sig)),
                 "offer", "signed for version `0.0.1`, not for the offered `0.2.33`"),
                ("version named twice", lambda: setattr(server, "mode", ("json", twice.encode())),
                 "duplicate field `version`", None),
                ("missing package", lambda: server.manifest(NEW, entry(server.url("/gone.tar.gz"), packages["good"]["signature"])),
                 "offer", "did not respond with a successful status code (404 Not Found)"),
                ("no package for this platform", lambda: server.manifest(NEW, {"darwin-aarch64": good[PLATFORM]}),
                 "were found in the response `platforms` object", None),
                ("same version", lambda: server.manifest(OLD, good), "none", None),
                ("older version", lambda: server.manifest("0.2.30", good), "none", None),
                ("404", lambda: setattr(server, "mode", ("404", b"<html>404</html>")),
                 "did not respond with a successful status code (404 Not Found)", None),
                ("not JSON", lambda: setattr(server, "mode", ("html", b"<html>maintenance</html>")),
                 "Could not fetch a valid release JSON from the remote", None),
                ("no answer", lambda: setattr(server, "mode", ("silent", b"")), "timed out", None),
            ]
            for name, serve, checked, install_error in cases:
                serve()
                r = program.invoke("plugin:updater|check")
                if checked == "none":
                    check(r == {"ok": None}, f"{name}: expected no update, got {r}")
                elif checked == "offer":
                    check("ok" in r and r["ok"] and r["ok"]["version"] == NEW, f"{name}: expected an offer, got {r}")
                    d = program.invoke("plugin:updater|download_and_install", {"rid": r["ok"]["rid"]})
                    check("err" in d and install_error in d["err"], f"{name}: expected {install_error!r}, got {d}")
                else:
                    check("err" in r and checked in r["err"], f"{name}: expected {checked!r}, got {r}")
                check(same_tree(reference, installed), f"{name}: the installed program changed")
                check(os.listdir(opt) == ["Brontal"], f"{name}: left {os.listdir(opt)} beside the program")
                check(not os.path.exists(os.path.join(work, "escaped")), f"{name}: wrote outside the program")
            server.release.set()

            # The good update: offered with its notes, streamed, swapped in.
            server.manifest(NEW, good)
            program.call(f"""
              window.__progress = [];
              window.__native.listen('{EVENT}', (e) => window.__progress.push(e.payload)).then(() => done(true));
            """)
            r = program.invoke("plugin:updater|check")
            check("ok" in r and r["ok"], f"no update offered: {r}")
            offer = r["ok"]
            check(offer["version"] == NEW and offer["currentVersion"] == OLD and offer["body"] == "Faster start-up"
                  and offer["date"] == "2026-12-20T08:00:00Z", f"wrong offer: {offer}")
            d = program.invoke("plugin:updater|download_and_install", {"rid": offer["rid"]})
            check(d == {"ok": None}, f"install failed: {d}\n" + program.output()[-2000:])
            events = wait_until(lambda: (lambda ev: ev if ev and ev[-1]["event"] == "Finished" else None)(
                program.driver.execute_script("return window.__progress")))
            check(events, "no Finished event")
            size = len(good_bytes)
            check(events[0] == {"rid": offer["rid"], "event": "Started", "data": {"contentLength": size}},
                  f"first event: {events[0]}")
            chunks = [e for e in events if e["event"] == "Progress"]
            check(len(chunks) == len(events) - 2 and all(e["rid"] == offer["rid"] for e in events), "event order")
            check(sum(e["data"]["chunkLength"] for e in chunks) == size, "progress does not add up to the package")
            check(same_tree(new_stage, installed), "the installed folder is not the package's")
            check(os.listdir(opt) == ["Brontal"], f"left {os.listdir(opt)} beside the program")

            # The restart: this process ends the normal way (its clean-up once), the new program starts.
            try:
                program.invoke("plugin:process|restart")
            except Exception:
                pass  # the page may go before the answer reaches the driver
            new_pid = restarted(program, exe)
            cleanups = program.output().count("cleaning up OpenClaw...")
            check(cleanups == 1, f"the exit clean-up ran {cleanups} times")
            args = wait_until(lambda: program_cmdline(new_pid))  # empty until its exec has set it up
            check(args == [a.encode() for a in program_args(exe, work)], f"the new program got other arguments: {args}")
            program = Program(work, env, pid=new_pid)
            program.attach()
            server.manifest("0.2.40", good)
            r = program.invoke("plugin:updater|check")
            check("ok" in r and r["ok"] and r["ok"]["currentVersion"] == NEW, f"the new program reports {r}")
            program.exit("the new program")
            program = None
    except BaseException:
        if program:
            print("--- the program's log:\n" + program.output()[-4000:])
        raise
    finally:
        end_run(program, work, server)
    print("PASS")


if __name__ == "__main__":
    main()
