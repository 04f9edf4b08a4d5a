// A scriptable gateway peer for the client's tests: listens on an ephemeral port, prints
// {"port":N} and then one JSON line per frame it receives; takes commands as JSON lines on stdin.
// {"token":T} refuses a "connect" that carries another token; {"upgrade":"hang"} takes TCP
// connections and never answers the upgrade, {"upgrade":"partial"} starts the answer and stops.
import { createRequire } from 'node:module';
import readline from 'node:readline';
import fs from 'node:fs';
import net from 'node:net';

const require = createRequire(import.meta.url);
const { WebSocketServer } = require('/usr/share/nodejs/ws');

const cfg = JSON.parse(process.argv[2] || '{}');
const challenge = cfg.challenge ?? 'normal';
let hello = cfg.hello ?? 'ok';
let notPairedLeft = cfg.notPairedTimes ?? 0;
const wallMicros = () => Math.round((performance.timeOrigin + performance.now()) * 1000);
const out = (obj) => process.stdout.write(JSON.stringify(obj) + '\n');

if (cfg.upgrade) {
  const held = [];
  let accepted = 0;
  const server = net.createServer((sock) => {
    held.push(sock);
    out({ accepted: ++accepted });
    sock.on('error', () => {});
    if (cfg.upgrade === 'partial') sock.once('data', () => sock.write('HTTP/1.1 101 Switching Protocols\r\n'));
  });
  server.listen(cfg.port ?? 0, '127.0.0.1', () => out({ port: server.address().port }));
  readline.createInterface({ input: process.stdin }).on('close', () => process.exit(0));
} else {
  serveWebSocket();
}

function serveWebSocket() {
  const wss = new WebSocketServer({ host: '127.0.0.1', port: cfg.port ?? 0 });
  const clients = new Set();
  let connCount = 0;

  const send = (ws, obj) => { if (ws.readyState === 1) ws.send(JSON.stringify(obj)); };
  const event = (ws, name, payload) => send(ws, payload === undefined ? { type: 'event', event: name } : { type: 'event', event: name, payload });

  function chatRun(ws, req) {
    const { idempotencyKey: runId, sessionKey, message } = req.params ?? {};
    const ack = () => send(ws, { type: 'res', id: req.id, ok: true, payload: { runId, status: 'started' } });
    const chat = (state, extra) => event(ws, 'chat', { runId, sessionKey, state, ...extra });
    const words = String(message ?? '');
    if (words === '/final-first') { chat('final', { message: { content: 'early' } }); ack(); return; }
    if (words === '/close') { ack(); chat('delta', { delta: 'part' }); setTimeout(() => ws.terminate(), 20); return; }
    if (words === '/silent') { ack(); return; }
    ack();
    if (words === '/error') { chat('error', { errorMessage: 'model failed' }); return; }
    if (words === '/error-bare') { chat('error', {}); return; }
    if (words === '/abort') { chat('aborted', {}); return; }
    if (words === '/final-text') { chat('delta', { delta: 'ignored' }); chat('final', { message: { content: [{ type: 'text', text: 'from message' }] } }); return; }
    if (words.startsWith('/push ')) {
      const [, name, count] = words.split(' ');
      for (let i = 0; i < Number(count ?? 1); i++) event(ws, name, { seq: i, t: wallMicros() });
      chat('final', { message: { content: 'pushed' } });
      return;
    }
    chat('delta', { delta: 'Hello' });
    chat('delta', { delta: ' world' });
    chat('final', {});
  }

  function answer(ws, req) {
    switch (req.method) {
      case 'chat.send': return chatRun(ws, req);
      case 'test.noPayload': return send(ws, { type: 'res', id: req.id, ok: true });
      case 'test.fail': return send(ws, { type: 'res', id: req.id, ok: false, error: { code: 'E', message: 'boom' } });
      case 'test.failNoError': return send(ws, { type: 'res', id: req.id, ok: false });
      case 'test.badError': return send(ws, { type: 'res', id: req.id, ok: false, error: { code: 'E' } });
      case 'test.silent': return;
      default: return send(ws, { type: 'res', id: req.id, ok: true, payload: { method: req.method, params: req.params } });
    }
  }

  function onConnect(ws, req) {
    const p = req.params ?? {};
    if (cfg.token !== undefined && p.auth?.token !== cfg.token)
      return send(ws, { type: 'res', id: req.id, ok: false, error: { code: 'UNAUTHORIZED', message: 'gateway token mismatch' } });
    if (notPairedLeft > 0 || hello === 'not_paired') {
      if (notPairedLeft > 0) notPairedLeft--;
      const requestId = cfg.requestId ?? 'req-1';
      if (cfg.pendingFile && p.device?.id) {
        const listed = cfg.pendingForOther ? 'someone-else' : p.device.id;
        fs.writeFileSync(cfg.pendingFile, JSON.stringify({ a: { requestId, deviceId: listed } }));
      }
      return send(ws, { type: 'res', id: req.id, ok: false, error: { code: 'NOT_PAIRED', message: 'pairing required', details: { requestId } } });
    }
    switch (hello) {
      case 'ok': return send(ws, { type: 'res', id: req.id, ok: true, payload: { protocol: 3, auth: { deviceToken: 'secret-device-token-123456' } } });
      case 'noise-then-ok':
        send(ws, { type: 'res', id: 'other', ok: true });
        event(ws, 'tick', {});
        return setTimeout(() => send(ws, { type: 'res', id: req.id, ok: true }), 100);
      case 'reject': return send(ws, { type: 'res', id: req.id, ok: false, error: { code: 'AUTH', message: 'bad\r\nforged line' } });
      case 'reject-no-ok': return send(ws, { type: 'res', id: req.id, error: { code: 'AUTH', message: 5 } });
      case 'not_paired_noid': return send(ws, { type: 'res', id: req.id, ok: false, error: { code: 'NOT_PAIRED', message: 'pairing required' } });
      case 'silent': return;
      case 'close': return ws.close();
    }
  }

  wss.on('connection', (ws) => {
    const conn = ++connCount;
    clients.add(ws);
    out({ open: conn });
    ws.on('close', () => { clients.delete(ws); out({ closed: conn }); });
    ws.on('ping', () => out({ ping: conn }));
    if (challenge === 'close') { ws.close(); return; }
    if (challenge === 'junk-then-normal') { ws.send('not json'); ws.send(Buffer.from([1, 2])); event(ws, 'health', {}); }
    if (challenge === 'numeric') event(ws, 'connect.challenge', { nonce: 42 });
    else if (challenge === 'empty') event(ws, 'connect.challenge', { nonce: '' });
    else if (challenge !== 'none') event(ws, 'connect.challenge', { nonce: `nonce-${conn}`, ts: Date.now() });
    if (cfg.closeAfterChallenge) { ws.terminate(); return; }
    ws.on('message', (data, isBinary) => {
      if (isBinary) return;
      let frame;
      try { frame = JSON.parse(String(data)); } catch { return; }
      out({ recv: frame, conn });
      if (frame.type !== 'req') return;
      if (frame.method === 'connect') onConnect(ws, frame);
      else answer(ws, frame);
    });
  });

  wss.on('listening', () => out({ port: wss.address().port }));

  readline.createInterface({ input: process.stdin }).on('line', (line) => {
    let cmd;
    try { cmd = JSON.parse(line); } catch { return; }
    if (cmd.cmd === 'push') for (const ws of clients) ws.send(typeof cmd.frame === 'string' ? cmd.frame : JSON.stringify(cmd.frame));
    if (cmd.cmd === 'close') for (const ws of clients) ws.close();
    if (cmd.cmd === 'terminate') for (const ws of clients) ws.terminate();
    if (cmd.cmd === 'hello') hello = cmd.value;
    if (cmd.cmd === 'exit') process.exit(0);
  }).on('close', () => process.exit(0));
}
