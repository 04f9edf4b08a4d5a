"""Journey: the page from the embedded assets signs in against the backend stand-in through its login
page, the gateway stand-in starts from the page, the sign-in survives a restart of the app,
and the Chinese text of the page renders with real glyphs.

Arguments: the brontal binary and the staged backend stand-in's folder."""
import json
import os
import re
import subprocess
import sys
import time

from harness import Backend, Shots, check, has_dispatcher, page_origin_on_screen, run, skip, wait_until, x_screenshot
from journey import sign_in_through_page

PHONE = "13800138000"
CODE = "123456"  # the stand-in's fixed SMS code


def ok(result, what):
    check("ok" in result, f"{what}: {result}")
    return result["ok"]


def check_document(app):
    """The page document as built: one hashed module script and one style sheet under /assets/."""
    doc = app.driver.execute_script("""
      return {
        scripts: [...document.scripts].map(s => [s.type, s.getAttribute('src')]),
        sheets: [...document.querySelectorAll('link[rel=stylesheet]')].map(l => l.getAttribute('href')),
        icon: [...document.querySelectorAll('link[rel=icon]')].map(l => [l.type, l.getAttribute('href')]),
        body: [...document.body.children].map(e => e.tagName + '#' + e.id),
        viewport: document.querySelector('meta[name=viewport]')?.content,
        charset: document.characterSet,
        url: location.href,
      };""")
    check(len(doc["scripts"]) == 1 and doc["scripts"][0][0] == "module"
          and re.fullmatch(r"/assets/index-[\w-]+\.js", doc["scripts"][0][1] or ""), f"scripts: {doc}")
    check(len(doc["sheets"]) == 1 and re.fullmatch(r"/assets/index-[\w-]+\.css", doc["sheets"][0]), f"sheets: {doc}")
    check(doc["icon"] == [["image/svg+xml", "/favicon.svg"]], f"icon: {doc}")
    check(doc["body"] == ["DIV#root"], f"body: {doc}")
    check(doc["charset"] == "UTF-8" and "width=device-width" in (doc["viewport"] or ""), f"head: {doc}")
    check(doc["url"].startswith("app://localhost/"), f"not the embedded page: {doc}")
    icon = app.call("fetch('/favicon.svg').then(async r => done([r.status, r.headers.get('Content-Type'), await r.text()]));")
    check(icon[0] == 200 and icon[2].lstrip().startswith("<svg"), f"favicon: {icon[:2]}")


def wait_for_page(app):
    check(wait_until(lambda: app.driver.execute_script(
        "return !!document.querySelector('[data-testid=startup-screen], [data-testid=login-page], [data-testid=main-layout]')"),
        timeout=20), "the page did not start")
    check(wait_until(lambda: app.driver.title == "Brontal"), f"document title: {app.driver.title!r}")


def sign_in(app, backend):
    """Sign-in and device registration through the login page, as the user does it."""
    serial = ok(app.invoke("get_device_serial"), "device serial")
    sign_in_through_page(app)
    stored = app.driver.execute_script("return ['token', 'user', 'currentDevice'].map(k => localStorage.getItem(k))")
    result = {"token": stored[0], "user": json.loads(stored[1]), "device": json.loads(stored[2])}

    requests = backend.record("request")
    by_path = {(r["method"], r["path"]): r for r in requests}
    device_req = by_path.get(("POST", "/api/v1/devices"))
    check(device_req is not None, f"no device registration reached the stand-in: {[(r['method'], r['path']) for r in requests]}")
    check(device_req["headers"].get("authorization") == "Bearer " + result["token"], f"bearer header: {device_req['headers']}")
    check(device_req["headers"].get("origin") == "app://localhost", f"origin: {device_req['headers']}")
    check(device_req["headers"].get("content-type") == "application/json", f"content type: {device_req['headers']}")
    check(device_req.get("json") == {"device_name": "Brontal-Linux x86_64", "device_type": "linux", "device_serial_no": serial,
                                     "client_version": "0.2.32"}, f"device body: {device_req.get('body')}")
    login_req = by_path.get(("POST", "/api/v1/auth/verify-login"))
    check(login_req is not None and login_req.get("json") == {"phone": PHONE, "code": CODE}, f"login request: {login_req}")
    check("authorization" not in login_req["headers"], f"sign-in sent a bearer: {login_req['headers']}")
    return result


def start_gateway(app):
    """The page starts the gateway stand-in through the native side and sees its client connected."""
    r = app.invoke("bootstrap_openclaw")
    check(r == {"ok": None}, f"bootstrap: {r}\n{app.output()[-3000:]}")
    status = ok(app.invoke("get_openclaw_ws_status"), "gateway status")
    check(status.get("connected") is True, f"gateway client: {status}")


def link_state(app):
    """The backend link from the sign-in: online once the native link exists, else reported down."""
    built = not (app.invoke("init_client", {}).get("err", "").endswith(" not found"))
    expected = "在线" if built else "离线"
    check(wait_until(lambda: app.driver.execute_script(
        "return document.querySelector('[data-testid=status-badge]')?.innerText") == expected, timeout=20),
        f"link state, expected {expected}")


def glyphs_differ(app, shots_dir):
    """Two different Chinese characters of the page must not look alike, while two characters no font
    has (which show the same missing-glyph box) must: so the page draws real glyphs, not boxes."""
    probe = [chr(0x50000), chr(0x50001)]
    rects = app.driver.execute_script("""
      const line = document.querySelector('[data-page] h1');
      const span = document.createElement('span');
      span.id = 'glyph-probe';
      span.textContent = arguments[0];
      line.appendChild(span);
      const rect = (node, start, end) => {
        const r = document.createRange(); r.setStart(node, start); r.setEnd(node, end);
        const b = r.getBoundingClientRect(); return [b.left, b.top, b.width, b.height];
      };
      const text = line.firstChild;
      return { cjk: [rect(text, 0, 1), rect(text, 1, 2)], text: text.textContent,
               probe: [rect(span.firstChild, 0, 2), rect(span.firstChild, 2, 4)] };
    """, "".join(probe))
    # The chat page's heading ("新对话" on a new chat): two different characters to compare.
    head = rects["text"][:2]
    check(len(head) == 2 and head[0] != head[1] and all("\u4e00" <= c <= "\u9fff" for c in head),
          f"unexpected heading: {rects['text']!r}")
    time.sleep(0.3)
    shot = os.path.join(shots_dir, "glyph-probe.png")
    x_screenshot(app.display, shot)
    ox, oy = page_origin_on_screen(app)

    def crop(rect, name):
        x, y, w, h = rect
        out = os.path.join(shots_dir, f"glyph-{name}.png")
        subprocess.run(["convert", shot, "-crop", f"{int(w) + 1}x{int(h) + 1}+{int(ox + x)}+{int(oy + y)}", "+repage", out],
                       check=True, timeout=30)
        return out

    def differing_pixels(a, b):
        # The page background is a soft gradient: only ink counts.
        r = subprocess.run(["compare", "-metric", "AE", "-fuzz", "15%", a, b, "null:"], capture_output=True, text=True, timeout=30)
        return float(r.stderr.split()[0])

    def ink(path):
        r = subprocess.run(["convert", path, "-colorspace", "gray", "-format", "%[fx:minima]", "info:"],
                           capture_output=True, text=True, timeout=30)
        return 1.0 - float(r.stdout)

    w = max(rects["cjk"][0][2], rects["cjk"][1][2])
    cjk = [crop([r[0], r[1], w, r[3]], f"cjk{i}") for i, r in enumerate(rects["cjk"])]
    w = max(rects["probe"][0][2], rects["probe"][1][2])
    missing = [crop([r[0], r[1], w, r[3]], f"missing{i}") for i, r in enumerate(rects["probe"])]
    check(all(ink(p) > 0.3 for p in cjk), "the Chinese characters left no ink on the screen")
    check(differing_pixels(*missing) == 0, "missing glyphs do not look alike here, so boxes cannot be told from glyphs")
    check(differing_pixels(*cjk) > 20, "two different Chinese characters look alike: boxes instead of glyphs")
    app.driver.execute_script("document.getElementById('glyph-probe').remove()")
    for p in cjk + missing + [shot]:
        os.remove(p)


def case(app):
    if not has_dispatcher(app):
        skip("the start-up spine is not merged yet")
    backend_dir = sys.argv[2]
    if not os.path.isfile(os.path.join(backend_dir, "server.mjs")):
        skip(f"the backend stand-in is not staged in {backend_dir}")
    shots = Shots("foundations")
    backend = Backend(backend_dir)
    try:
        wait_for_page(app)
        check_document(app)
        shots.take(app, "start-page")

        start_gateway(app)
        signed = sign_in(app, backend)
        link_state(app)
        stored = app.driver.execute_script(
            "return ['token', 'user', 'currentDevice'].map(k => localStorage.getItem(k))")
        check(stored[0] == signed["token"], f"token not stored: {stored}")

        app.restart()
        wait_for_page(app)
        gateway = ok(app.invoke("get_openclaw_status"), "gateway process")
        check(gateway["running"] is False, f"the gateway outlived the app: {gateway}")
        check(wait_until(lambda: app.driver.execute_script(
            "return !!document.querySelector('[data-testid=main-layout]')"), timeout=30), "not signed in after the restart")
        again = app.driver.execute_script("return ['token', 'user', 'currentDevice'].map(k => localStorage.getItem(k))")
        check(again == stored, f"local storage changed across the restart: {again} != {stored}")
        link_state(app)
        shots.take(app, "after-restart")
        glyphs_differ(app, shots.dir)
    finally:
        backend.stop()


if __name__ == "__main__":
    run(case)
