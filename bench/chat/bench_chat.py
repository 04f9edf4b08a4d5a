"""Chat streaming benchmark in the real window.

The gateway stand-in streams DELTAS deltas, one every GAP_MS, each stamped with its send time
(wall clock). In the page two observers stamp each delta: a bare listener of the chat event
(the reference: the way through the native side and the bridge alone) and a MutationObserver
on the message list, which sees the bubble's text change (the whole way, through the chat
page's reducer and React's render). A requestAnimationFrame loop records frame times while the
run streams. Prints p50/p99 of both latencies and of the frame times, once with the web view
compositing as users get it and once without (as the window tests run it); never fails on a
number. The two clocks (the stand-in's and the page's) agree to about a millisecond.

Takes the fixed ports 18080 and 18889: run it in a network namespace of its own.
Arguments: the brontal binary and the staged backend stand-in's folder."""
import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "e2e"))
from harness import Backend, check, run, wait_until  # noqa: E402
from test_journey_chat import open_chat, switches  # noqa: E402

DELTAS = 1000
GAP_MS = 10  # 100 deltas per second


def pct(values, p):
    s = sorted(values)
    return s[min(len(s) - 1, int(len(s) * p))] if s else float("nan")


def bench(app, mode):
    open_chat(app)
    switches(CHAT_DELTAS="|".join(f" w{i:04d}" for i in range(DELTAS)), CHAT_GAP_MS=str(GAP_MS))
    app.driver.execute_script("""
      const now = () => performance.timeOrigin + performance.now();
      const sent = new Map();      // delta index -> send time (ms)
      const arrived = [];          // reference: event at a bare listener
      const shown = [];            // the bubble's text showing the delta
      const frames = [];
      let lastShown = -1, streaming = false, lastFrame = 0;
      const indexOf = (text) => { const m = / w(\\d{4})$/.exec(text); return m ? Number(m[1]) : -1; };
      window.__native.listen('openclaw-chat-event', (e) => {
        const p = e.payload && e.payload.payload;
        if (!p || p.state !== 'delta') return;
        const i = indexOf(p.message.content[0].text);
        sent.set(i, p.t / 1000);
        arrived.push(now() - p.t / 1000);
        if (!streaming) { streaming = true; lastFrame = 0; requestAnimationFrame(frame); }
      });
      const frame = (t) => {
        if (lastFrame) frames.push(t - lastFrame);
        lastFrame = t;
        if (streaming) requestAnimationFrame(frame);
      };
      const list = document.querySelector('[data-testid=message-list]');
      new MutationObserver(() => {
        const bubble = [...list.querySelectorAll('[data-message-id^=run-] [data-block=text]')].pop();
        if (!bubble) return;
        const i = indexOf(bubble.textContent);
        if (i <= lastShown) return;
        const t = now();
        // Deltas folded into one render are shown by it.
        for (let k = lastShown + 1; k <= i; k++) if (sent.has(k)) shown.push(t - sent.get(k));
        lastShown = i;
        if (i === arguments[0] - 1) streaming = false;
      }).observe(list, {subtree: true, childList: true, characterData: true});
      window.__bench = {arrived, shown, frames, skipped: () => arguments[0] - shown.length};
    """, DELTAS)
    started = time.time()
    field = app.driver.find_element("css selector", "[data-testid=chat-input]")
    field.send_keys("bench")
    app.driver.find_element("css selector", "[data-testid=send-button]").click()
    check(wait_until(lambda: app.driver.execute_script("return window.__bench.arrived.length") >= DELTAS,
                     timeout=DELTAS * GAP_MS / 1000 * 4 + 20, step=0.5), "not every delta arrived")
    check(wait_until(lambda: not app.driver.execute_script("return !!document.querySelector('[data-testid=typing-indicator]')"),
                     timeout=20), "the run never ended")
    elapsed = time.time() - started
    r = app.driver.execute_script("return {arrived: __bench.arrived, shown: __bench.shown, frames: __bench.frames}")
    arrived, shown, frames = r["arrived"], r["shown"], r["frames"]
    rate = DELTAS / elapsed
    print(f"chat streaming, {mode}: {DELTAS} deltas, one every {GAP_MS} ms ({rate:.0f}/s over the whole run incl. send and final)")
    print(f"  reference (event at a bare page listener): p50 {pct(arrived, .5):.2f} ms, p99 {pct(arrived, .99):.2f} ms, "
          f"max {max(arrived):.2f} ms ({len(arrived)} events)")
    print(f"  bubble text changed (MutationObserver):    p50 {pct(shown, .5):.2f} ms, p99 {pct(shown, .99):.2f} ms, "
          f"max {max(shown):.2f} ms ({len(shown)} deltas shown)")
    extra = [s - a for s, a in zip(sorted(shown), sorted(arrived))]
    print(f"  the page's own share (bubble minus reference, by rank): p50 {pct(extra, .5):.2f} ms, p99 {pct(extra, .99):.2f} ms")
    print(f"  frame time while streaming: p50 {pct(frames, .5):.2f} ms, p99 {pct(frames, .99):.2f} ms, max {max(frames):.2f} ms "
          f"({len(frames)} frames); goal p99 of the bubble below 16 ms")


def main():
    backend_dir = sys.argv[2]
    backend = Backend(backend_dir)
    try:
        run(lambda app: bench(app, "compositing"), compositing=True)
        run(lambda app: bench(app, "without compositing"))
    finally:
        backend.stop()


if __name__ == "__main__":
    main()
