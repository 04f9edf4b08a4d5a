"""Only the app's own top-level page commands the shell: frames are refused, the top frame stays on
the app, every invoke settles, and the opener's failures are the command's."""
import time

from harness import check, run, wait_until

OPENER = "plugin:opener|open_url"


def frames_try_the_opener(app):
    """A sandboxed srcdoc frame, an about:blank frame the page writes and a frame of the app's own
    origin each post to the message handler they see; only the top page's own call runs."""
    return app.call("""
      const [cmd] = arguments;
      const said = {};
      const tries = (tag) => `
        const h = window.webkit && window.webkit.messageHandlers.__brontal;
        const ask = (m) => h ? h.postMessage(m).then((t) => t, (e) => 'rejected: ' + e) : Promise.resolve('no handler');
        Promise.all([
          ask(JSON.stringify({cmd: '${cmd}', args: {url: 'https://example.com/${tag}'}})),
          ask({cmd: '${cmd}', args: {url: 'https://example.com/${tag}-object'}}),
          ask(JSON.stringify({secret: '', cmd: 'plugin:window|set_title', args: {title: '${tag}'}})),
        ]).then((r) => parent.postMessage({tag: '${tag}', r}, '*'));`;
      window.addEventListener('message', (e) => {
        if (!e.data || !e.data.tag) return;
        said[e.data.tag] = e.data.r;
        if (Object.keys(said).length === 3) done(said);
      });

      const sandboxed = document.createElement('iframe');
      sandboxed.setAttribute('sandbox', 'allow-scripts');
      sandboxed.srcdoc = '<script>' + tries('sandboxed') + '<' + '/script>';
      document.body.appendChild(sandboxed);

      const blank = document.createElement('iframe');
      document.body.appendChild(blank);
      blank.contentWindow.eval(tries('blank'));

      const own = document.createElement('iframe');
      own.src = '/no-such-page.html';
      own.onload = () => own.contentWindow.eval(tries('own'));
      document.body.appendChild(own);
      setTimeout(() => done(said), 10000);
    """, OPENER)


def back_on_app(app):
    """True once the window shows the app's page with its bridge; a script sent while a page is
    being replaced fails, which only means not yet."""
    try:
        return app.driver.current_url.startswith("app://localhost/") and app.driver.execute_script("return !!window.__native")
    except Exception:
        return False


def case(app):
    check(wait_until(lambda: app.driver.execute_script("return !!window.__native")), "no bridge in the page")

    # 1. Frames: each call refused and logged, nothing reaches the opener or the window.
    said = frames_try_the_opener(app)
    check(set(said) == {"sandboxed", "blank", "own"}, f"frames that answered: {said}")
    for tag, replies in said.items():
        for reply in replies:
            check(isinstance(reply, str) and ("not allowed from this frame" in reply or "not the bridge" in reply),
                  f"{tag} frame got through: {replies}")
    r = app.invoke(OPENER, {"url": "https://example.com/top"})
    check(r == {"ok": None}, f"the top page's own call: {r}")
    check(wait_until(lambda: "xdg-open https://example.com/top" in app.tool_calls()), f"opener calls: {app.tool_calls()}")
    opened = [c for c in app.tool_calls() if c.startswith("xdg-open ")]
    check(opened == ["xdg-open https://example.com/top"], f"the frames reached the opener: {opened}")
    log = app.output()
    check(log.count("[Shell] refused command plugin:opener|open_url from a frame without the bridge's secret") >= 3,
          "the frames' calls were not logged as refused")
    check("[Shell] refused a message that is not the bridge's" in log, "the object messages were not logged")

    # 2. A top-level navigation to about:blank or about:srcdoc leaves the window on the app, with
    # its calls and its listeners working: the page it left when the back-forward cache kept it
    # (listeners and all), else the app's page anew.
    listen = "window.__heard = 0; window.__native.listen(arguments[0], () => window.__heard++).then(() => done(true));"
    for n, target in enumerate(("about:blank", "about:srcdoc", "about:blank")):
        event = f"bounds-{n}"
        app.driver.execute_script("window.__kept = 'the same document'")
        app.call(listen, event)
        app.driver.execute_script(f"location.href = '{target}'")
        check(wait_until(lambda: back_on_app(app)), f"{target}: the window shows {app.driver.current_url}")
        kept = app.driver.execute_script("return window.__kept") == "the same document"
        print(f"{target}: {'the same document' if kept else 'the app anew'}")
        if not kept:
            app.call(listen, event)
        r = app.invoke("plugin:automation|echo", {"after": target})
        check(r == {"ok": {"after": target}}, f"{target}: the bridge after it: {r}")
        app.invoke("plugin:automation|emit_burst", {"event": event, "count": 1})
        check(wait_until(lambda: app.driver.execute_script("return window.__heard") == 1),
              f"{target}: events after it: {app.driver.execute_script('return window.__heard')}")
    check("[Shell] navigation refused: about:blank" in app.output(), "the navigation was not logged as refused")

    # 3. Whatever the arguments hold, the call settles within a second and the page runs on.
    r = app.call("""
      const deep = (n) => { let v = {}; for (let i = 0; i < n; i++) v = {v}; return v; };
      const cases = {
        function: {f: () => 1}, symbol: {s: Symbol('x')}, bigint: {n: 10n}, node: {n: document.body},
        deep30000: deep(30000), deep100000: deep(100000),
      };
      const out = {};
      (async () => {
        for (const [name, args] of Object.entries(cases)) {
          const t0 = performance.now();
          const settled = await Promise.race([
            window.__native.invoke('plugin:automation|echo', args).then(() => 'resolved', (e) => 'rejected: ' + e),
            new Promise((r) => setTimeout(() => r('pending'), 1000)),
          ]);
          out[name] = {settled, ms: performance.now() - t0};
        }
        done(out);
      })();
    """)
    for name, outcome in r.items():
        check(outcome["settled"].startswith("rejected: "), f"{name}: {outcome}")
        check(outcome["ms"] < 1000, f"{name} took {outcome['ms']} ms")
    check("nesting deeper than" in r["deep30000"]["settled"], f"deep nesting: {r['deep30000']}")
    check(app.invoke("plugin:automation|echo", {"still": "running"}) == {"ok": {"still": "running"}},
          "the page stopped after the bad calls")

    # 4. An address too long to start the opener with is the call's error.
    long_url = "https://example.com/" + "a" * (200 * 1024)
    r = app.invoke(OPENER, {"url": long_url})
    check("err" in r and "the opener could not be started" in r["err"], f"200 KiB address: {str(r)[:300]}")
    r = app.invoke(OPENER, {"url": "https://example.com/\u2028second"})
    check("err" in r and "Not allowed to open url" in r["err"], f"line separator: {r}")


if __name__ == "__main__":
    run(case)
