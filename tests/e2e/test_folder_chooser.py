"""The skill folder chooser of the window build: the system's dialog opens over the window, a
folder typed into it comes back as the command's answer (a folder path, ending in "/"), and a
cancel answers null."""
import os
import shutil
import subprocess

from harness import check, has_dispatcher, run, skip, wait_until

TITLE = "选择技能目录"


def xdotool(*args):
    return subprocess.run(["xdotool", *args], capture_output=True, text=True, timeout=10)


def dialog_window():
    r = xdotool("search", "--onlyvisible", "--name", TITLE)
    ids = r.stdout.split()
    return ids[0] if ids else None


def pick(app, answer):
    """Starts pick_skill_directory, answers the dialog with `answer` (keys), returns the outcome."""
    app.driver.execute_script("""
      window.__picked = undefined;
      window.__native.invoke('pick_skill_directory', {}).then(v => { window.__picked = {ok: v}; },
                                                              e => { window.__picked = {err: e}; });
    """)
    win = wait_until(dialog_window, timeout=15)
    check(win, "the folder dialog did not open")
    xdotool("windowfocus", "--sync", win)
    answer(win)
    got = wait_until(lambda: app.driver.execute_script("return window.__picked"), timeout=15)
    check(got is not None, "the command did not answer")
    check(wait_until(lambda: dialog_window() is None, timeout=5), "the dialog stayed open")
    return got


def case(app):
    if not shutil.which("xdotool"):
        skip("xdotool is not installed")
    if not has_dispatcher(app):
        skip("the start-up spine is not merged yet")
    # Trailing blanks belong to the name: the answer must keep them.
    folder = os.path.join(app.workdir, "my skill  ")
    os.makedirs(folder)

    def typed(win):
        xdotool("key", "ctrl+l")
        xdotool("type", "--delay", "5", folder)
        xdotool("key", "Return")

    got = pick(app, typed)
    check(got == {"ok": folder + "/"}, f"chosen folder: {got}")

    got = pick(app, lambda win: xdotool("key", "Escape"))
    check(got == {"ok": None}, f"cancelled: {got}")


if __name__ == "__main__":
    run(case)
