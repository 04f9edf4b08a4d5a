"""Journey: an update offered by a local manifest reaches the signed-in user as the update prompt;
"立即更新" shows the download's progress, installs the signed package and restarts into the new
version, which opens signed in.

Arguments: the brontal binary, the same program built as the next version, the update packager
and the staged backend stand-in's folder."""
import json
import os
import shutil
import subprocess
import sys
import time

from harness import Backend, Shots, check, skip, wait_until, xvfb
from journey import by_test_id, button, sign_in_through_page, text_of
from test_updater import (NEW, PLATFORM, Program, Server, end_run, need_update_tools, program_env, restarted, run_quiet,
                          stage_program, work_dir)


def view(program):
    return program.driver.execute_script(
        "const d = document.querySelector('[data-update-view]'); return d ? d.dataset.updateView : null")


def slow_downloads(server, chunks=20, pause=0.1):
    """Packages come in CHUNKS pieces PAUSE apart, so the download's progress can be seen."""
    base = server.httpd.RequestHandlerClass

    class Slow(base):
        def do_GET(self):
            body = server.files.get(self.path)
            if not self.path.startswith("/pkg/") or body is None:
                return super().do_GET()
            self.send_response(200)
            self.send_header("Content-Type", "application/gzip")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            step = max(1, len(body) // chunks)
            for at in range(0, len(body), step):
                self.wfile.write(body[at:at + step])
                self.wfile.flush()
                time.sleep(pause)

    server.httpd.RequestHandlerClass = Slow


def offer_update(work, server, binary, next_binary, packager):
    """Installs BINARY in WORK/opt/Brontal and has SERVER offer NEXT_BINARY as the signed next
    version, downloaded slowly; returns the installed program's path."""
    resources = os.path.join(os.path.dirname(os.path.dirname(binary)), "Resources")
    installed = os.path.join(work, "opt", "Brontal")
    new_stage = os.path.join(work, "new-stage")
    for program_binary, dest in ((binary, installed), (next_binary, new_stage)):
        stage_program(program_binary, resources, dest)
        # The runtime the gateway stand-in runs on, as the build stages it.
        shutil.copytree(os.path.join(resources, "node"), os.path.join(dest, "Resources", "node"), symlinks=True)
    run_quiet(["minisign", "-G", "-W", "-p", f"{work}/key.pub", "-s", f"{work}/key.sec"])
    out = os.path.join(work, "srv")
    subprocess.run([sys.executable, packager, new_stage, "--key", f"{work}/key.sec", "--base-url", server.url("/pkg"),
                    "--out", out, "--version", NEW, "--notes", "启动更快，修复若干问题"], check=True, stdout=subprocess.DEVNULL)
    with open(os.path.join(out, "update.json")) as f:
        package = json.load(f)["platforms"][PLATFORM]
    name = package["url"].rsplit("/", 1)[1]
    with open(os.path.join(out, name), "rb") as f:
        server.files[f"/pkg/{name}"] = f.read()
    good = {PLATFORM: {"url": package["url"], "signature": package["signature"]}}
    slow_downloads(server)
    server.manifest(NEW, good, notes="启动更快，修复若干问题")
    return os.path.join(installed, "bin", "brontal"), good


class UpdateRun:
    """One run of the installed program, signed in, with the next version offered; `program` is
    the program that runs now."""

    def __init__(self, work, server, exe, good, env, display):
        self.work, self.server, self.exe, self.good, self.env, self.display = work, server, exe, good, env, display
        self.program = None

    def start(self):
        self.program = Program.start(self.exe, self.work, self.env)
        self.program.display = self.display
        self.program.attach()

    def restart(self):
        """The old program ends, the installed new one starts and opens signed in."""
        self.program = Program(self.work, self.env, pid=restarted(self.program, self.exe))
        self.program.display = self.display
        self.program.attach()
        check(wait_until(lambda: by_test_id(self.program, "main-layout") is not None, timeout=40),
              f"the new program did not open signed in:\n{text_of(self.program)}")

    def check_new_version(self):
        """The running program is the new version (asked with a still newer one offered)."""
        self.server.manifest("0.2.40", self.good)
        r = self.program.invoke("plugin:updater|check")
        check("ok" in r and r["ok"] and r["ok"]["currentVersion"] == NEW, f"the new program reports {r}")
        self.server.manifest(NEW, self.good)


def run_update_journey(name, journey):
    """Runs JOURNEY(run, shots) on a signed-in program offered the next version. Arguments of the
    script: the brontal binary, the same program built as the next version, the update packager
    and the staged backend stand-in's folder."""
    binary, next_binary, packager, backend_dir = sys.argv[1:5]
    need_update_tools(binary, next_binary)
    if not os.path.isfile(os.path.join(backend_dir, "server.mjs")):
        skip(f"the backend stand-in is not staged in {backend_dir}")
    work = work_dir(f"e2e-journey-{name}-")
    server = Server()
    backend = Backend(backend_dir)
    run = None
    try:
        exe, good = offer_update(work, server, binary, next_binary, packager)
        with xvfb() as display:
            home = os.path.join(work, "home")
            os.makedirs(home)
            run = UpdateRun(work, server, exe, good, program_env(work, home, display, server, f"{work}/key.pub"), display)
            run.start()
            sign_in_through_page(run.program)
            journey(run, Shots(name))
            run.program.exit("the new program")
            run.program = None
    except BaseException:
        if run and run.program:
            print("--- the program's log:\n" + run.program.output()[-4000:])
        raise
    finally:
        end_run(run.program if run else None, work, server)
        backend.stop()
    print("PASS")


def journey_prompt(run, shots):
    program = run.program
    check(wait_until(lambda: view(program) == "available", timeout=20),
          f"no update offered:\n{text_of(program)}\n{program.output()[-2000:]}")
    page = text_of(program)
    check("发现新版本" in page and f"v{NEW}" in page and "启动更快，修复若干问题" in page, f"the offer reads:\n{page}")
    time.sleep(0.3)
    shots.take(program, "offer")

    # Every percent the download shows on its way.
    program.driver.execute_script("""
      window.__percents = [];
      new MutationObserver(() => {
        const p = document.querySelector('[data-testid=update-percent]');
        if (p && window.__percents.at(-1) !== p.innerText) window.__percents.push(p.innerText);
      }).observe(document.body, {subtree: true, childList: true, characterData: true});
    """)
    button(program, "立即更新").click()
    check(wait_until(lambda: view(program) == "downloading", timeout=10), f"no download view: {view(program)}")
    check(wait_until(lambda: (program.driver.execute_script("return window.__percents") or ["0%"])[-1] not in ("0%", "100%"),
                     timeout=20), "no progress shown")
    shots.take(program, "downloading")
    seen = wait_until(lambda: (lambda p: p if p and p[-1] == "100%" else None)(
        program.driver.execute_script("return window.__percents")), timeout=30)
    check(seen, f"the download never reached 100%: {program.driver.execute_script('return window.__percents')}")
    check(seen[0] == "0%" and all(int(a[:-1]) <= int(b[:-1]) for a, b in zip(seen, seen[1:])), f"percents {seen}")

    run.restart()
    time.sleep(4)  # its own check finds nothing newer
    check(view(run.program) is None, f"the new program offers an update: {view(run.program)}")
    shots.take(run.program, "new-version")
    run.check_new_version()


if __name__ == "__main__":
    run_update_journey("update", journey_prompt)
