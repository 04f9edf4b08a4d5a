// The WebSocket link on "/ws/connect": records what the app sends, answers pings, and lets
// tests push messages, close links and choose how the handshake goes.
import http from "node:http";
import { WebSocketServer } from "ws";

const HANDSHAKES = ["accept", "refuse", "hang"];
// Raw frames a well-behaved peer never sends; each is followed by the stand-in no longer reading,
// so the TCP connection stays open whatever the app answers.
const HOSTILE = {
  close: Buffer.from([0x88, 0x02, 0x03, 0xe8]), // a close frame (1000)
  "reserved-bits": Buffer.from([0xc1, 0x01, 0x41]), // RSV1 set without an extension
  "bad-utf8": Buffer.from([0x81, 0x02, 0xc3, 0x28]), // a text frame that is not UTF-8
  "stop-reading": Buffer.alloc(0), // nothing: the stand-in just stops reading
};
const MAX_BIG_FRAME = 64 * 1024 * 1024;

function validClose(code, reason) {
  const sendable = (code >= 1000 && code <= 1014 && ![1004, 1005, 1006].includes(code)) || (code >= 3000 && code <= 4999);
  return Number.isInteger(code) && sendable && typeof reason === "string" && Buffer.byteLength(reason) <= 123;
}

export function createLinks({ record, log }) {
  const wss = new WebSocketServer({ noServer: true });
  const open = new Map(); // link id -> { id, ws, query }
  const held = new Set(); // sockets whose upgrade is never answered
  let nextId = 1;
  let mode = { handshake: "accept", status: 403, silent: false };
  // The fake worker's answer to every "worker_node_invoke", or null for none.
  let workerResult = null;

  function refuse(socket, status) {
    socket.end(`HTTP/1.1 ${status} ${http.STATUS_CODES[status] ?? "Refused"}\r\nConnection: close\r\nContent-Length: 0\r\n\r\n`);
  }

  function upgrade(req, socket, head) {
    socket.on("error", () => {});
    const url = new URL(req.url, "http://standin.invalid");
    const id = nextId++;
    const outcome = url.pathname !== "/ws/connect" ? "not-found" : mode.handshake;
    record.add("connect", {
      link: id,
      path: url.pathname,
      query_raw: url.search.slice(1),
      query: Object.fromEntries(url.searchParams),
      outcome,
    });
    if (outcome === "not-found") return refuse(socket, 404);
    if (outcome === "refuse") return refuse(socket, mode.status);
    if (outcome === "hang") {
      held.add(socket);
      socket.on("close", () => held.delete(socket));
      return;
    }
    wss.handleUpgrade(req, socket, head, (ws) => serve(id, ws, url.searchParams));
  }

  function serve(id, ws, params) {
    const link = { id, ws, deviceId: params.get("device_id") };
    open.set(id, link);
    log(`link ${id} open (user ${params.get("user_id") ?? "?"}, device ${link.deviceId ?? "?"})`);
    // The library answers pings itself; going silent means dropping those answers.
    const pong = ws.pong.bind(ws);
    ws.pong = (...args) => {
      if (!mode.silent) pong(...args);
    };
    ws.on("ping", (data) => record.add("ping", { link: id, data: data.toString("utf8") }));
    ws.on("message", (data, isBinary) => received(link, data, isBinary));
    ws.on("error", (err) => record.add("error", { link: id, message: err.message }));
    ws.on("close", (code, reason) => {
      open.delete(id);
      record.add("close", { link: id, code, reason: reason.toString("utf8") });
      log(`link ${id} closed (${code})`);
    });
  }

  // Every frame the app sends is recorded; scripted answers to it belong here.
  function received(link, data, isBinary) {
    if (isBinary) {
      record.add("frame", { link: link.id, binary: Buffer.from(data).toString("base64") });
      return;
    }
    const text = data.toString("utf8");
    const entry = { link: link.id, text };
    try {
      entry.json = JSON.parse(text);
    } catch {
      // junk is recorded as text only
    }
    record.add("frame", entry);
    const msg = entry.json;
    if (workerResult !== null && msg?.type === "worker_node_invoke") {
      link.ws.send(JSON.stringify({ type: "worker_node_invoke_result", source_device_id: msg.target_device_id, payload: workerResult }));
    }
  }

  function targets(linkId) {
    return linkId === undefined ? [...open.values()] : [open.get(linkId)].filter(Boolean);
  }

  return {
    upgrade,

    // One of `message` (any JSON value, sent as its text), `text` (sent as it is) or `binary`
    // (base64). Returns how many links it went to.
    push({ link, message, text, binary }) {
      let frame;
      if (message !== undefined) frame = JSON.stringify(message);
      else if (typeof text === "string") frame = text;
      else if (typeof binary === "string") frame = Buffer.from(binary, "base64");
      else return { error: "give one of message, text or binary" };
      const to = targets(link);
      for (const l of to) l.ws.send(frame, { binary: Buffer.isBuffer(frame) });
      return { sent: to.length };
    },

    // A close frame with `code` and `reason`, or with `terminate` the TCP connection dropped
    // without one. Held handshakes are dropped as well.
    close({ link, code = 1000, reason = "", terminate = false }) {
      if (!terminate && !validClose(code, reason)) return { error: "code must be sendable in a close frame, reason at most 123 bytes" };
      const to = targets(link);
      for (const l of to) {
        if (terminate) l.ws.terminate();
        else l.ws.close(code, reason);
      }
      const dropped = link === undefined ? held.size : 0;
      if (link === undefined) for (const s of held) s.destroy();
      return { closed: to.length, dropped };
    },

    // `kind`: one of HOSTILE's, or "big" with `bytes`: one text frame of that size (a JSON text).
    hostile({ link, kind, bytes }) {
      const to = targets(link);
      if (kind === "big") {
        if (!Number.isInteger(bytes) || bytes < 2 || bytes > MAX_BIG_FRAME) return { error: `bytes is 2 to ${MAX_BIG_FRAME}` };
        const frame = `"${"x".repeat(bytes - 2)}"`;
        for (const l of to) l.ws.send(frame);
        return { sent: to.length };
      }
      const raw = HOSTILE[kind];
      if (!raw) return { error: `kind is one of ${[...Object.keys(HOSTILE), "big"].join(", ")}` };
      for (const l of to) {
        const socket = l.ws._socket;
        if (raw.length) socket.write(raw);
        socket.pause();
        open.delete(l.id);
        record.add("hostile", { link: l.id, kind });
      }
      return { sent: to.length };
    },

    setHandshake({ mode: handshake, status = 403 }) {
      if (!HANDSHAKES.includes(handshake)) return { error: `mode is one of ${HANDSHAKES.join(", ")}` };
      if (!Number.isInteger(status) || status < 400 || status > 599) return { error: "status is an HTTP error status" };
      mode = { ...mode, handshake, status };
      return { handshake, status };
    },

    setSilent(on) {
      mode = { ...mode, silent: on };
      return { silent: mode.silent };
    },

    setWorker({ payload }) {
      if (payload !== null && (typeof payload !== "object" || Array.isArray(payload))) return { error: "payload is an object or null" };
      workerResult = payload;
      return { worker: { payload: workerResult } };
    },

    isDeviceConnected(deviceId) {
      for (const l of open.values()) if (l.deviceId === String(deviceId)) return true;
      return false;
    },

    reset() {
      for (const s of held) s.destroy();
      mode = { handshake: "accept", status: 403, silent: false };
      workerResult = null;
    },
  };
}
