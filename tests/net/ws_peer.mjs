// A WebSocket peer for the transport's tests, plain or TLS: listens on an ephemeral port, prints
// {"port":N}, then one JSON line per connection, frame and ping it sees.
//   text "echo:X"    -> sends "X" back
//   text "burst:N"   -> sends "0" .. "N-1"
//   text "binary"    -> sends two bytes as a binary frame
//   text "close"     -> closes the link with a close frame
//   text "terminate" -> drops the TCP link
//   text "hold:KIND" -> writes a raw frame (KIND: close, reserved-bits, bad-utf8) and stops reading,
//                       so the TCP link stays open whatever the client answers
// Stdin lines: {"cmd":"push","text":"..."} sends a text frame to every client.
import { createRequire } from 'node:module';
import fs from 'node:fs';
import https from 'node:https';
import readline from 'node:readline';

const require = createRequire(import.meta.url);
const { WebSocketServer } = require('/usr/share/nodejs/ws');

const cfg = JSON.parse(process.argv[2] || '{}');
const out = (obj) => process.stdout.write(JSON.stringify(obj) + '\n');
const clients = new Set();
let conns = 0;

let wss;
if (cfg.cert) {
  const server = https.createServer({ cert: fs.readFileSync(cfg.cert), key: fs.readFileSync(cfg.key) });
  server.on('tlsClientError', (err) => out({ tlsError: String(err.code ?? err.message) }));
  wss = new WebSocketServer({ server });
  server.listen(0, '127.0.0.1', () => out({ port: server.address().port }));
} else {
  wss = new WebSocketServer({ host: '127.0.0.1', port: 0 });
  wss.on('listening', () => out({ port: wss.address().port }));
}

wss.on('connection', (ws, req) => {
  const conn = ++conns;
  clients.add(ws);
  out({ open: conn, sni: req.socket.servername || null, host: req.headers.host, path: req.url });
  ws.on('close', () => { clients.delete(ws); out({ closed: conn }); });
  ws.on('ping', () => out({ ping: conn }));
  ws.on('message', (data, isBinary) => {
    if (isBinary) return out({ binary: data.length, conn });
    const text = String(data);
    out({ recv: text, conn });
    if (text.startsWith('echo:')) ws.send(text.slice(5));
    else if (text.startsWith('burst:')) for (let i = 0; i < Number(text.slice(6)); i++) ws.send(String(i));
    else if (text === 'binary') ws.send(Buffer.from([1, 2]));
    else if (text === 'close') ws.close();
    else if (text === 'terminate') ws.terminate();
    else if (text.startsWith('hold:')) {
      const raw = { close: [0x88, 0x02, 0x03, 0xe8], 'reserved-bits': [0xc1, 0x01, 0x41], 'bad-utf8': [0x81, 0x02, 0xc3, 0x28] };
      ws._socket.write(Buffer.from(raw[text.slice(5)]));
      ws._socket.pause();
    }
  });
});

readline.createInterface({ input: process.stdin }).on('line', (line) => {
  let cmd;
  try { cmd = JSON.parse(line); } catch { return; }
  if (cmd.cmd === 'push') for (const ws of clients) ws.send(cmd.text);
}).on('close', () => process.exit(0));
