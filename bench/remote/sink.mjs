// The backend end of the remote benchmark: a WebSocket endpoint that takes the relayed frames,
// checks them for loss and order per sender, and reports each frame's delay from its post.
//   node sink.mjs EXPECTED   prints "listening PORT", then one JSON line per EXPECTED frames.
import { createRequire } from "node:module";

// Debian's ws, as the stand-ins use it, with no npm install.
const { WebSocketServer } = createRequire(import.meta.url)("/usr/share/nodejs/ws");

const expected = Number(process.argv[2]);
const wss = new WebSocketServer({ host: "127.0.0.1", port: 0 });
let delays = [];
let last = new Map();
let bad = 0;

const nowMicros = () => (performance.timeOrigin + performance.now()) * 1000;

wss.on("listening", () => console.log(`listening ${wss.address().port}`));
wss.on("connection", (ws) => {
  ws.on("message", (data) => {
    const at = nowMicros();
    let frame;
    try {
      frame = JSON.parse(data.toString());
    } catch {
      bad++;
      return;
    }
    const [sender, seq, sent] = String(frame?.payload?.text ?? "").split(":").map(Number);
    if (frame.type !== "openclaw_response" || !Number.isFinite(sent)) {
      bad++;
      return;
    }
    if ((last.get(sender) ?? -1) + 1 !== seq) bad++;
    last.set(sender, seq);
    delays.push(at - sent);
    if (delays.length === expected) {
      const sorted = Float64Array.from(delays).sort();
      const pick = (q) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
      console.log(JSON.stringify({ frames: delays.length, out_of_order_or_bad: bad, p50_us: pick(0.5), p99_us: pick(0.99) }));
      delays = [];
      last = new Map();
      bad = 0;
    }
  });
});
