"""A page whose process crashes while it holds back close requests: the page is loaded again,
and a close request then closes the window instead of going to the dead page."""
import ctypes
import ctypes.util
import os
import shutil
import signal
import subprocess

from harness import check, has_dispatcher, run, skip, wait_until


def children(pid):
    out = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        if int(fields[1]) == pid:
            out.append(int(entry))
    return out


def name_of(pid):
    try:
        with open(f"/proc/{pid}/comm") as f:
            return f.read().strip()
    except OSError:
        return ""


def app_pid(app):
    for pid in children(app.driver.service.process.pid):
        if os.path.realpath(f"/proc/{pid}/exe") == os.path.realpath(app.binary):
            return pid
    return None


class ClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]


class XEvent(ctypes.Union):
    _fields_ = [("xclient", ClientMessage), ("pad", ctypes.c_long * 24)]


def ask_window_to_close(title):
    """What a window manager's close button sends: WM_DELETE_WINDOW to the window."""
    found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", f"^{title}$"],
                           capture_output=True, text=True).stdout.split()
    check(found, f"no window named {title}")
    x = ctypes.CDLL(ctypes.util.find_library("X11"))
    x.XOpenDisplay.restype = ctypes.c_void_p
    x.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x.XInternAtom.restype = ctypes.c_ulong
    x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.POINTER(XEvent)]
    x.XFlush.argtypes = [ctypes.c_void_p]
    x.XCloseDisplay.argtypes = [ctypes.c_void_p]
    d = x.XOpenDisplay(None)
    check(d, "cannot open the display")
    ev = XEvent()
    ev.xclient.type = 33  # ClientMessage
    ev.xclient.window = int(found[0])
    ev.xclient.message_type = x.XInternAtom(d, b"WM_PROTOCOLS", 0)
    ev.xclient.format = 32
    ev.xclient.data[0] = x.XInternAtom(d, b"WM_DELETE_WINDOW", 0)
    x.XSendEvent(d, int(found[0]), 0, 0, ctypes.byref(ev))
    x.XFlush(d)
    x.XCloseDisplay(d)


def case(app):
    if not shutil.which("xdotool"):
        skip("xdotool is not installed")
    if not has_dispatcher(app):
        skip("the start-up spine is not merged yet")
    pid = app_pid(app)
    check(pid, "the application's process was not found")
    web = [c for c in children(pid) if name_of(c).startswith("WebKitWebProces")]
    check(web, f"no page process under {pid}: {[name_of(c) for c in children(pid)]}")
    app.call("window.__native.onCloseRequested((e) => e.preventDefault()).then(() => done(true));")

    os.kill(web[0], signal.SIGKILL)
    check(wait_until(lambda: "[Shell] the page's process ended (crashed), reloading" in app.output(), timeout=15),
          "the crash was not noticed:\n" + app.output()[-2000:])
    # The page is gone with its listener: a close request from the window closes the window.
    ask_window_to_close("Brontal")
    check(wait_until(lambda: not os.path.exists(f"/proc/{pid}") or name_of(pid) != "brontal", timeout=15),
          "the window stayed open:\n" + app.output()[-2000:])
    check("[App] window-close-requested: cleaning up OpenClaw..." in app.output(), app.output()[-2000:])


if __name__ == "__main__":
    run(case)
