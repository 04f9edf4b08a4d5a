"""A burst of native events reaches a page listener complete and in order."""
from harness import check, run

COUNT = 10000


def case(app):
    result = app.call("""
      const n = arguments[0];
      const seen = [];
      let unlisten = null;
      const t0 = performance.now();
      window.__native.listen('e2e-burst', (e) => {
        if (e.event !== 'e2e-burst' || typeof e.id !== 'number') { done({bad: e}); return; }
        seen.push(e.payload.seq);
        if (seen.length === n) {
          const ms = performance.now() - t0;
          window.__native.unlisten('e2e-burst', e.id).then(() => done({seen, ms}));
        }
      }).then((id) => window.__native.invoke('plugin:automation|emit_burst', {event: 'e2e-burst', count: n}));
    """, COUNT)
    check("bad" not in result, f"malformed event: {result.get('bad')}")
    seen = result["seen"]
    check(seen == list(range(COUNT)), f"events out of order or lost: {len(seen)} received")
    print(f"{COUNT} events in {result['ms']:.1f} ms")

    # The page stays responsive while a burst is delivered.
    alive = app.call("""
      window.__native.listen('e2e-burst2', () => {}).then(() =>
        window.__native.invoke('plugin:automation|emit_burst', {event: 'e2e-burst2', count: 20000}))
        .then(() => window.__native.invoke('get_openclaw_startup_status').then(() => done(true), () => done(true)));
    """)
    check(alive is True, "the page did not answer during a burst")

    # Events nobody listens to any more are not delivered.
    late = app.call("""
      let got = 0;
      window.__native.listen('e2e-once', () => { got++; }).then((id) =>
        window.__native.unlisten('e2e-once', id)).then(() =>
        window.__native.invoke('plugin:automation|emit_burst', {event: 'e2e-once', count: 5})).then(() =>
        setTimeout(() => done(got), 300));
    """)
    check(late == 0, f"{late} events after unlisten")


if __name__ == "__main__":
    run(case)
