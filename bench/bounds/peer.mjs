// The backend end of the bounds benchmark: a WebSocket endpoint driven by lines on stdin.
//   node peer.mjs   prints "listening PORT"; then, for every open link, on each stdin line:
//   {"cmd":"stop"}                       stops reading (the app's writes back up)
//   {"cmd":"frames","count":N,"bytes":B} sends N frames of B bytes, each a JSON array of zeros
//                                        (the costliest text to parse per byte), then
//                                        {"type":"bench_done"}
import { createRequire } from "node:module";
import readline from "node:readline";

// Debian's ws, as the stand-ins use it, with no npm install.
const { WebSocketServer } = createRequire(import.meta.url)("/usr/share/nodejs/ws");

const wss = new WebSocketServer({ host: "127.0.0.1", port: 0, maxPayload: 1024 * 1024 * 1024 });
const links = new Set();
wss.on("listening", () => console.log(`listening ${wss.address().port}`));
wss.on("connection", (ws) => {
  links.add(ws);
  ws.on("close", () => links.delete(ws));
  ws.on("error", () => {});
});

function zeros(bytes) {
  const n = Math.max(1, Math.floor((bytes - 1) / 2));
  return "[" + "0,".repeat(n - 1) + "0" + " ".repeat(bytes - 2 * n - 1 > 0 ? bytes - 2 * n - 1 : 0) + "]";
}

readline.createInterface({ input: process.stdin }).on("line", (line) => {
  let cmd;
  try {
    cmd = JSON.parse(line);
  } catch {
    return;
  }
  for (const ws of links) {
    if (cmd.cmd === "stop") ws._socket.pause();
    if (cmd.cmd === "frames") {
      const frame = zeros(cmd.bytes);
      for (let i = 0; i < cmd.count; i++) ws.send(frame);
      ws.send(JSON.stringify({ type: "bench_done" }));
    }
  }
}).on("close", () => process.exit(0));
