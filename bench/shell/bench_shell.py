"""Bridge benchmark: invoke round trip (page -> native -> page) and event delivery to the page."""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "e2e"))
from harness import run  # noqa: E402

ROUNDS = 3000
GROUP = 10
EVENTS = 200000


def bench(app):
    # The page's clock ticks in whole milliseconds, so each sample times a group of GROUP
    # sequential calls; p50/p99 are over the per-call time of those groups.
    for cmd in ("plugin:automation|echo", "get_openclaw_startup_status"):
        r = app.call("""
          const [cmd, groups, size] = arguments;
          const t = [];
          (async () => {
            for (let i = 0; i < 200; i++) await window.__native.invoke(cmd, {i}).catch(() => {});
            for (let g = 0; g < groups; g++) {
              const a = performance.now();
              for (let i = 0; i < size; i++) await window.__native.invoke(cmd, {i}).catch(() => {});
              t.push((performance.now() - a) / size);
            }
            t.sort((x, y) => x - y);
            done({p50: t[Math.floor(groups * 0.5)], p99: t[Math.floor(groups * 0.99)],
                  mean: t.reduce((s, x) => s + x, 0) / groups});
          })();
        """, cmd, ROUNDS // GROUP, GROUP)
        print(f"invoke {cmd}: p50 {r['p50']:.3f} ms, p99 {r['p99']:.3f} ms, mean {r['mean']:.3f} ms "
              f"({ROUNDS} sequential calls in groups of {GROUP})")

    r = app.call("""
      const n = arguments[0];
      let next = 0, bad = 0, t0 = 0;
      window.__native.listen('bench-burst', (e) => {
        if (e.payload.seq !== next) bad++;
        next++;
        if (next === n) done({ms: performance.now() - t0, bad});
      }).then(() => {
        t0 = performance.now();
        return window.__native.invoke('plugin:automation|emit_burst', {event: 'bench-burst', count: n});
      });
    """, EVENTS)
    rate = EVENTS / (r["ms"] / 1000.0)
    order = "in order" if r["bad"] == 0 else f"{r['bad']} OUT OF ORDER"
    print(f"events: {EVENTS} in {r['ms']:.1f} ms = {rate:,.0f} events/s, {order}")


if __name__ == "__main__":
    run(bench)
