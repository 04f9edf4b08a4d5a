"""Journey: the settings page's update card, offered a version by a local signed manifest through
its silent check, downloads it with its progress on the card and restarts into the new version.

Arguments: the brontal binary, the same program built as the next version, the update packager
and the staged backend stand-in's folder."""
import os
import sys
import time

from harness import Backend, Shots, check, skip, wait_until, xvfb
from test_journey_frame import button, by_test_id, sign_in_through_page, text_of
from test_journey_update import offer_update, view
from test_updater import NEW, Program, Server, end_run, need_update_tools, program_env, restarted, work_dir


def card(program):
    """[status, the row's text] of the update card, or None without one."""
    return program.driver.execute_script("""
      const c = document.querySelector('[data-testid=update-card]');
      return c ? [c.dataset.updateStatus, c.querySelector('[data-testid=update-row]').innerText.replace(/\\s+/g, ' ').trim()] : null""")


def states(program):
    return program.driver.execute_script("return window.__states") or []


def main():
    binary, next_binary, packager, backend_dir = sys.argv[1:5]
    need_update_tools(binary, next_binary)
    if not os.path.isfile(os.path.join(backend_dir, "server.mjs")):
        skip(f"the backend stand-in is not staged in {backend_dir}")
    work = work_dir("e2e-journey-settings-update-")
    server = Server()
    backend = Backend(backend_dir)
    program = None
    shots = Shots("settings-update")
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
            program.driver.find_element("css selector", "[data-testid=user-card]").click()
            # The card's own silent check finds the offer.
            check(wait_until(lambda: card(program) == ["available", f"立即更新 当前版本 v0.2.32 新版本 v{NEW}"], timeout=20),
                  f"the card reads {card(program)}\n{program.output()[-2000:]}")
            # The start-up prompt offers it too; put it off, the card installs.
            check(wait_until(lambda: view(program) == "available", timeout=10), "no update prompt")
            button(program, "稍后提醒").click()
            check(wait_until(lambda: view(program) is None, timeout=5), "the prompt stayed")
            time.sleep(0.3)
            shots.take(program, "offered")

            # Every text the card's state shows on the way.
            program.driver.execute_script("""
              window.__states = [];
              new MutationObserver(() => {
                const s = document.querySelector('[data-testid=update-state]');
                if (s && window.__states.at(-1) !== s.innerText) window.__states.push(s.innerText);
              }).observe(document.body, {subtree: true, childList: true, characterData: true});
            """)
            program.driver.find_element("css selector", "[data-testid=update-row]").click()
            check(wait_until(lambda: (card(program) or [""])[0] == "downloading", timeout=10), f"no download: {card(program)}")
            check(wait_until(lambda: (states(program) or ["0%"])[-1] not in ("0%", "100%"), timeout=20),
                  f"no progress shown: {states(program)}")
            check(card(program)[1].startswith("下载中..."), f"the row reads {card(program)}")
            check(program.driver.execute_script("return document.querySelector('[data-testid=update-row]').disabled"),
                  "the row stays enabled while downloading")
            shots.take(program, "downloading")
            seen = wait_until(lambda: (lambda p: p if p and p[-1] == "100%" else None)(states(program)), timeout=30)
            check(seen, f"the download never reached 100%: {states(program)}")
            percents = [int(p[:-1]) for p in seen if p.endswith("%")]
            check(percents == sorted(percents) and len(percents) > 2, f"percents {seen}")

            # The restart: the installed new program opens signed in and finds nothing newer.
            program = Program(work, env, pid=restarted(program, exe))
            program.display = display
            program.attach()
            check(wait_until(lambda: by_test_id(program, "main-layout") is not None, timeout=40),
                  f"the new program did not open signed in:\n{text_of(program)}")
            server.manifest("0.2.40", good)
            r = program.invoke("plugin:updater|check")
            check("ok" in r and r["ok"] and r["ok"]["currentVersion"] == NEW, f"the new program reports {r}")
            server.manifest(NEW, good)
            program.driver.find_element("css selector", "[data-testid=user-card]").click()
            check(wait_until(lambda: card(program) is not None, timeout=10), "no settings page in the new program")
            program.driver.find_element("css selector", "[data-testid=update-row]").click()
            check(wait_until(lambda: card(program) == ["up-to-date", "检查更新 当前版本 v0.2.32 已是最新"], timeout=10),
                  f"the card reads {card(program)}")
            time.sleep(0.3)
            shots.take(program, "new-version")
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
