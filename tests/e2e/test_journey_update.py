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
from test_journey_frame import by_test_id, button, sign_in_through_page, text_of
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


def main():
    binary, next_binary, packager, backend_dir = sys.argv[1:5]
    need_update_tools(binary, next_binary)
    if not os.path.isfile(os.path.join(backend_dir, "server.mjs")):
        skip(f"the backend stand-in is not staged in {backend_dir}")
    work = work_dir("e2e-journey-update-")
    server = Server()
    backend = Backend(backend_dir)
    program = None
    shots = Shots("update")
    try:
        exe, good = offer_update(work, server, binary, next_binary, packager)
        with xvfb() as display:
            home = os.path.join(work, "home")
            os.makedirs(home)
            env = program_env(work, home, display, server, f"{work}/key.pub")
            program = Program.start(exe, work, env)
            program.display = display
            program.attach()

            sign_in_through_page(program)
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

            # The restart: the old program ends, the installed new one starts and opens signed in.
            program = Program(work, env, pid=restarted(program, exe))
            program.display = display
            program.attach()
            check(wait_until(lambda: by_test_id(program, "main-layout") is not None, timeout=40),
                  f"the new program did not open signed in:\n{text_of(program)}")
            time.sleep(4)  # its own check finds nothing newer
            check(view(program) is None, f"the new program offers an update: {view(program)}")
            shots.take(program, "new-version")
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
        backend.stop()
    print("PASS")


if __name__ == "__main__":
    main()
