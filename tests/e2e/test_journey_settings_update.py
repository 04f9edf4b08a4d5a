"""Journey: the settings page's update card, offered a version by a local signed manifest through
its silent check, downloads it with its progress on the card and restarts into the new version.

Arguments: the brontal binary, the same program built as the next version, the update packager
and the staged backend stand-in's folder."""
import time

from harness import check, wait_until
from journey import button
from test_journey_update import run_update_journey, view
from test_updater import NEW


def card(program):
    """[status, the row's text] of the update card, or None without one."""
    return program.driver.execute_script("""
      const c = document.querySelector('[data-testid=update-card]');
      return c ? [c.dataset.updateStatus, c.querySelector('[data-testid=update-row]').innerText.replace(/\\s+/g, ' ').trim()] : null""")


def states(program):
    return program.driver.execute_script("return window.__states") or []


def journey_card(run, shots):
    program = run.program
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

    # The new program finds nothing newer; its card says so when asked.
    run.restart()
    run.check_new_version()
    program = run.program
    program.driver.find_element("css selector", "[data-testid=user-card]").click()
    check(wait_until(lambda: card(program) is not None, timeout=10), "no settings page in the new program")
    program.driver.find_element("css selector", "[data-testid=update-row]").click()
    check(wait_until(lambda: card(program) == ["up-to-date", "检查更新 当前版本 v0.2.32 已是最新"], timeout=10),
          f"the card reads {card(program)}")
    time.sleep(0.3)
    shots.take(program, "new-version")


if __name__ == "__main__":
    run_update_journey("settings-update", journey_card)
