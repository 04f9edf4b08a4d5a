// The gateway stand-in's link: WebSocket on 127.0.0.1, the challenge, the checked "connect"
// handshake with device pairing for operators and a signature check for nodes, request dispatch
// to lib/methods.mjs, and the HTTP control interface under /standin/ on the same port.
// README.md lists every switch and control route.
//
// Switches (environment variables) for tests; those marked * can also be changed while the
// stand-in runs, through POST /standin/switches:
//   OPENCLAW_STANDIN_RECORD=FILE        one JSON line per connection, "connect" and request
//   OPENCLAW_STANDIN_READY_DELAY_MS=N   listen only after N ms
//   OPENCLAW_STANDIN_NEVER_LISTEN=1     run without ever listening
//   OPENCLAW_STANDIN_EXIT_AFTER_MS=N    exit (status 0) after N ms
//   OPENCLAW_STANDIN_NON_UTF8_LINE=1    print a line that is not UTF-8, then another line
// * OPENCLAW_STANDIN_PAIRING_REQUIRED=1 operator devices need approval (NOT_PAIRED + requestId)
// * OPENCLAW_STANDIN_NOT_PAIRED=with-id|without-id   refuse every operator client so
// * OPENCLAW_STANDIN_BACKEND=pair (default: refused with a requestId until approved)
//       | no-request-id (refused without one; the pending entry is still recorded)
//       | silent (never answered) | approved (accepted at once) | always-refuse
//       | granted (the gateway pairs its own backend device with both scopes when it starts)
//   OPENCLAW_STANDIN_APPROVAL=forbidden|unknown|hang   outcome of approveDevicePairing
// * OPENCLAW_STANDIN_CHALLENGE=none|number|empty|close|close-before|padded  no challenge, a
//       numeric or empty nonce, the link closed right after or before the challenge, or a
//       nonce with spaces around it (the connect must carry and sign it trimmed)
// * OPENCLAW_STANDIN_JUNK_BEFORE_CHALLENGE=1  non-JSON, binary, other events and replies first
// * OPENCLAW_STANDIN_CONNECT=ignore     never answer "connect"
// * OPENCLAW_STANDIN_NODE_CONNECT=refuse|refuse-empty|refuse-no-message|close|ignore  a node's
//       "connect" refused with a message, with "", without one; the link closed; no answer
// The configuration switches (CONFIG_GET, CONFIG_GET_FAIL_FROM, FAIL_METHODS) are in lib/methods.mjs.
// Pairing state lives in the state directory: identity/device.json (the gateway's own
// backend identity), identity/device-auth.json (grants), devices/pending.json (requests,
// by request id) and devices/approved.json (approvals, by device id).
import crypto from "node:crypto";
import fs from "node:fs";
import http from "node:http";
import { WebSocketServer } from "ws";
import { handleControl, liveSwitches, recorder } from "./lib/control.mjs";
import { createMethods, startExtras } from "./lib/methods.mjs";
import { createNodes } from "./lib/nodes.mjs";
import {
  addPending,
  approveDevice,
  approvedScopes,
  configPathFrom,
  fingerprint,
  loadOrCreateIdentity,
  recordGrant,
  stateDirFrom,
} from "./lib/state.mjs";

const BACKEND_SCOPES = ["operator.write", "operator.approvals"];
const NODE_METHODS = new Set(["node.event", "node.invoke.result"]);
const LIVE_SWITCHES = [
  "PAIRING_REQUIRED", "NOT_PAIRED", "BACKEND", "CHALLENGE", "JUNK_BEFORE_CHALLENGE", "CONNECT", "NODE_CONNECT",
  "CONFIG_GET", "CONFIG_GET_FAIL_FROM", "FAIL_METHODS", "CHAT_SCRIPT", "CHAT_DELTAS", "CHAT_GAP_MS", "APPROVAL_TTL_MS",
];

// Read at each use, so that a change through the control interface takes effect on the next
// connection or request.
function switches(live) {
  const get = live.get;
  return {
    readyDelayMs: live.num("READY_DELAY_MS"),
    neverListen: get("NEVER_LISTEN") === "1",
    exitAfterMs: live.num("EXIT_AFTER_MS"),
    nonUtf8Line: get("NON_UTF8_LINE") === "1",
    record: get("RECORD"),
    pairingRequired: get("PAIRING_REQUIRED") === "1",
    notPaired: get("NOT_PAIRED"), // "with-id" | "without-id": every operator client is refused so
    backend: get("BACKEND") || "pair", // "pair" | "no-request-id" | "silent" | "approved" | "always-refuse" | "granted"
    challenge: get("CHALLENGE"), // "none" | "number" | "empty" | "close" | "close-before" | "padded"
    junkBeforeChallenge: get("JUNK_BEFORE_CHALLENGE") === "1",
    connect: get("CONNECT"), // "ignore": never answer "connect"
    nodeConnect: get("NODE_CONNECT"), // "refuse" | "refuse-empty" | "refuse-no-message" | "close" | "ignore"
  };
}

const SECRET_KEY = /token|secret|password|key/i;

// Values under secret-looking keys are masked: the start report goes to the record and a summary
// to stdout, which the application writes to its log.
function maskSecrets(value) {
  if (Array.isArray(value)) return value.map(maskSecrets);
  if (!value || typeof value !== "object") return value;
  return Object.fromEntries(Object.entries(value).map(([k, v]) => [k, SECRET_KEY.test(k) && typeof v !== "object" ? "***" : maskSecrets(v)]));
}

// What the configuration holds for the channels when the gateway starts, so a restart's effect shows.
function configReport(file) {
  let text;
  try {
    text = fs.readFileSync(file, "utf8");
  } catch (e) {
    return { configPath: file, configError: e.code === "ENOENT" ? "missing" : e.message, weixinPlugin: null, channels: null };
  }
  let config;
  try {
    config = JSON.parse(text);
  } catch (e) {
    return { configPath: file, configError: `not JSON: ${e.message}`, weixinPlugin: null, channels: null };
  }
  const at = (v, ...keys) => keys.reduce((o, k) => (o && typeof o === "object" && !Array.isArray(o) ? o[k] : undefined), v);
  return {
    configPath: file,
    weixinPlugin: maskSecrets(at(config, "plugins", "entries", "openclaw-weixin") ?? null),
    channels: maskSecrets(at(config, "channels") ?? null),
  };
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

function normalizeField(v) {
  return String(v ?? "").trim().replace(/[A-Z]/g, (c) => c.toLowerCase());
}

// Checks the device block; returns { ok, reason }. Nodes must sign the v3 text; operators may
// sign v2, or v3 when they send a platform or device family.
function verifyDevice(device, params, role, scopes, nonce) {
  if (!device || typeof device !== "object") return { ok: false, reason: "device block malformed" };
  const { id, publicKey, signature, signedAt } = device;
  if (typeof id !== "string" || typeof publicKey !== "string" || typeof signature !== "string" ||
      typeof signedAt !== "number" || typeof device.nonce !== "string") {
    return { ok: false, reason: "device block malformed" };
  }
  const raw = Buffer.from(publicKey, "base64url");
  if (raw.length !== 32 || raw.toString("base64url") !== publicKey) return { ok: false, reason: "public key invalid" };
  if (fingerprint(raw) !== id) return { ok: false, reason: "device id does not match public key" };
  if (device.nonce !== nonce) return { ok: false, reason: "nonce mismatch" };
  let key;
  try {
    key = crypto.createPublicKey({ key: { kty: "OKP", crv: "Ed25519", x: publicKey }, format: "jwk" });
  } catch {
    return { ok: false, reason: "public key invalid" };
  }
  const client = params.client || {};
  const token = params.auth && typeof params.auth.token === "string" ? params.auth.token : "";
  const fields = [id, client.id, client.mode, role, scopes.join(","), String(signedAt), token, nonce];
  const v3 = ["v3", ...fields, normalizeField(client.platform), normalizeField(client.deviceFamily)].join("|");
  const candidates = role === "node" ? [v3] : [["v2", ...fields].join("|")];
  if (role !== "node" && (client.platform !== undefined || client.deviceFamily !== undefined)) candidates.push(v3);
  const sig = Buffer.from(signature, "base64url");
  for (const payload of candidates) {
    try {
      if (crypto.verify(null, Buffer.from(payload, "utf8"), key, sig)) return { ok: true };
    } catch {
      // fall through
    }
  }
  return { ok: false, reason: "device signature invalid" };
}

export async function startGateway({ port, env }) {
  const live = liveSwitches("OPENCLAW_STANDIN_", env, LIVE_SWITCHES);
  const sw = switches(live);
  const stateDir = stateDirFrom(env);
  const record = recorder(sw.record);
  const log = (line) => process.stdout.write(`[standin] ${line}\n`);

  const identity = loadOrCreateIdentity(stateDir);
  const started = { pid: process.pid, ...configReport(configPathFrom(env, stateDir)) };
  record({ kind: "start", ...started });
  const channelNames = started.channels && typeof started.channels === "object" ? Object.keys(started.channels) : [];
  log(`config: plugin openclaw-weixin enabled=${started.weixinPlugin?.enabled === true}, channels [${channelNames.join(", ")}]` +
    (started.configError ? ` (${started.configError})` : ""));
  if (sw.backend === "granted") {
    approveDevice(stateDir, { deviceId: identity.deviceId, clientId: "gateway-client", clientMode: "backend", scopes: BACKEND_SCOPES });
    recordGrant(stateDir, identity.deviceId, "operator", BACKEND_SCOPES);
  }
  log(`gateway stand-in starting (pid ${process.pid}, state ${stateDir})`);
  if (sw.nonUtf8Line) {
    process.stdout.write(Buffer.from([0x62, 0x61, 0x64, 0x20, 0xff, 0xfe, 0x0a]));
    log("after the non-UTF-8 line");
  }
  if (sw.exitAfterMs) setTimeout(() => process.exit(0), sw.exitAfterMs);
  if (sw.neverListen) {
    log("never listening (switch)");
    setInterval(() => {}, 1 << 30);
    return;
  }
  if (sw.readyDelayMs) await sleep(sw.readyDelayMs);

  const conns = new Set();
  const nodes = createNodes(record);
  const ctx = {
    env,
    stateDir,
    record,
    switch: live.get,
    nodes,
    broadcast(event, payload) {
      const text = JSON.stringify({ type: "event", event, payload });
      for (const c of conns) if (c.ready) c.ws.send(text);
    },
  };
  const methods = createMethods(ctx);

  const control = { switches: live, state: () => ({ pid: process.pid, started, ...nodes.state() }), routes: {
    "POST /standin/node-invoke": async (body) => nodes.invoke(body),
  } };
  const server = http.createServer(async (req, res) => {
    if (await handleControl(req, res, control)) return;
    res.writeHead(426, { "content-type": "text/plain" });
    res.end("websocket only\n");
  });
  const wss = new WebSocketServer({ server });
  let nextConn = 1;

  wss.on("connection", (ws, req) => {
    const sw = switches(live);
    const connId = `conn-${nextConn++}`;
    const state = { ws, ready: false, nonce: "", clientId: null, role: null, deviceId: null };
    conns.add(state);
    ws.on("close", () => {
      conns.delete(state);
      if (state.role === "node") nodes.remove(connId);
    });
    ws.on("error", () => {});
    record({ kind: "connection", connId });
    log(`connection ${connId}`);
    if (sw.challenge === "close-before") {
      ws.close(1000, "closing before challenge");
      return;
    }

    if (sw.junkBeforeChallenge) {
      ws.send("not json at all");
      ws.send(Buffer.from([1, 2, 3]), { binary: true });
      ws.send(JSON.stringify({ type: "event", event: "tick", payload: {} }));
      ws.send(JSON.stringify({ type: "res", id: "unrelated", ok: true }));
    }
    const nonce = crypto.randomUUID();
    if (sw.challenge === "number") {
      ws.send(JSON.stringify({ type: "event", event: "connect.challenge", payload: { nonce: 42, ts: Date.now() } }));
    } else if (sw.challenge === "empty") {
      ws.send(JSON.stringify({ type: "event", event: "connect.challenge", payload: { nonce: "", ts: Date.now() } }));
    } else if (sw.challenge === "padded") {
      state.nonce = nonce;
      ws.send(JSON.stringify({ type: "event", event: "connect.challenge", payload: { nonce: `  ${nonce}\t `, ts: Date.now() } }));
    } else if (sw.challenge !== "none") {
      state.nonce = nonce;
      ws.send(JSON.stringify({ type: "event", event: "connect.challenge", payload: { nonce, ts: Date.now() } }));
      if (sw.challenge === "close") {
        ws.close(1000, "closing after challenge");
        return;
      }
    }

    const conn = {
      id: connId,
      get clientId() { return state.clientId; },
      get role() { return state.role; },
      get deviceId() { return state.deviceId; },
      send: (frame) => ws.send(typeof frame === "string" ? frame : JSON.stringify(frame)),
      close: (code, reason) => ws.close(code, reason),
    };
    const reply = (id, ok, payloadOrError) => {
      const frame = ok ? { type: "res", id, ok: true, payload: payloadOrError } : { type: "res", id, ok: false, error: payloadOrError };
      if (ws.readyState === ws.OPEN) ws.send(JSON.stringify(frame));
    };

    ws.on("message", async (data, isBinary) => {
      if (isBinary) return;
      let frame;
      try {
        frame = JSON.parse(data.toString("utf8"));
      } catch {
        return;
      }
      if (!frame || frame.type !== "req" || typeof frame.id !== "string") return;
      if (!state.ready) {
        if (frame.method !== "connect") {
          record({ kind: "request", connId, id: frame.id, method: frame.method, params: frame.params, beforeConnect: true });
          return;
        }
        handleConnect(frame);
        return;
      }
      const nodeId = state.role === "node" ? state.deviceId : undefined;
      record({ kind: "request", connId, nodeId, id: frame.id, method: frame.method, params: frame.params });
      if ((state.role === "node") !== NODE_METHODS.has(frame.method) && Object.hasOwn(methods, frame.method)) {
        reply(frame.id, false, { code: "FORBIDDEN", message: `${frame.method} is not allowed for role ${state.role}` });
        return;
      }
      const handler = Object.hasOwn(methods, frame.method) ? methods[frame.method] : null;
      if (!handler) {
        reply(frame.id, false, { code: "UNKNOWN_METHOD", message: `unknown method: ${frame.method}` });
        return;
      }
      try {
        const payload = await handler(frame.params, conn);
        reply(frame.id, true, payload === undefined ? {} : payload);
      } catch (err) {
        const e = err && typeof err === "object" ? err : {};
        const error = { code: typeof e.code === "string" ? e.code : "INTERNAL", message: typeof e.message === "string" ? e.message : String(err) };
        if (e.details !== undefined) error.details = e.details;
        reply(frame.id, false, error);
      }
    });

    // A message of undefined leaves it out of the error.
    function refuse(id, code, message, details, closeAfter = true) {
      const error = { code };
      if (message !== undefined) error.message = message;
      if (details !== undefined) error.details = details;
      reply(id, false, error);
      log(`connect refused on ${connId}: ${code}`);
      if (closeAfter) setTimeout(() => ws.close(1008, code.toLowerCase()), 20);
    }

    function handleConnect(frame) {
      const params = frame.params && typeof frame.params === "object" ? frame.params : {};
      const client = params.client && typeof params.client === "object" ? params.client : {};
      const role = typeof params.role === "string" ? params.role : "operator";
      const scopes = Array.isArray(params.scopes) ? params.scopes.filter((s) => typeof s === "string") : [];
      const token = params.auth && typeof params.auth.token === "string" ? params.auth.token : "";
      const device = params.device;
      const verdict = device === undefined ? null : verifyDevice(device, params, role, scopes, state.nonce);
      record({ kind: "connect", connId, id: frame.id, params, signatureVerified: verdict ? verdict.ok : null });
      log(`connect from ${client.id ?? "?"} (${client.mode ?? "?"}) on ${connId}`);

      if (sw.connect === "ignore") return;
      if (role === "node") {
        if (sw.nodeConnect === "ignore") return;
        if (sw.nodeConnect === "close") return ws.close(1000, "closing instead of answering");
        if (sw.nodeConnect === "refuse") return refuse(frame.id, "NODE_REFUSED", "node connect refused by the stand-in");
        if (sw.nodeConnect === "refuse-empty") return refuse(frame.id, "NODE_REFUSED", "");
        if (sw.nodeConnect === "refuse-no-message") return refuse(frame.id, "NODE_REFUSED", undefined);
      }
      const expected = env.OPENCLAW_GATEWAY_TOKEN || "";
      if (expected && token !== expected) return refuse(frame.id, "UNAUTHORIZED", "gateway token mismatch");
      if (role === "node") {
        const { minProtocol, maxProtocol } = params;
        if (!Number.isInteger(minProtocol) || !Number.isInteger(maxProtocol) || minProtocol > 3 || maxProtocol < 3) {
          return refuse(frame.id, "PROTOCOL_MISMATCH", "protocol 3 required");
        }
        if (!verdict) return refuse(frame.id, "DEVICE_AUTH_INVALID", "device identity required");
      }
      if (verdict && !verdict.ok) return refuse(frame.id, "DEVICE_AUTH_INVALID", verdict.reason);
      const deviceId = device && verdict && verdict.ok ? device.id : null;
      const isBackend = client.id === "gateway-client" && client.mode === "backend";

      if (role === "node") {
        nodes.add(connId, {
          deviceId,
          client,
          caps: params.caps ?? [],
          commands: params.commands ?? [],
          remoteIp: req.socket.remoteAddress ?? null,
          send: (f) => ws.readyState === ws.OPEN && ws.send(JSON.stringify(f)),
        });
      } else if (isBackend) {
        if (sw.backend === "silent") return;
        if (!deviceId) return refuse(frame.id, "NOT_PAIRED", "device identity required");
        const wanted = scopes.length ? scopes : BACKEND_SCOPES;
        const granted = sw.backend === "approved" ? wanted : approvedScopes(stateDir, deviceId);
        const enough = granted && wanted.every((s) => granted.includes(s));
        if (!enough || sw.backend === "always-refuse") {
          const requestId = addPending(stateDir, { deviceId, clientId: client.id, clientMode: client.mode, scopes: wanted });
          if (sw.backend === "no-request-id") return refuse(frame.id, "NOT_PAIRED", "pairing required");
          return refuse(frame.id, "NOT_PAIRED", "pairing required", { requestId });
        }
        recordGrant(stateDir, deviceId, role, granted);
      } else {
        const forced = sw.notPaired === "with-id" || sw.notPaired === "without-id";
        const known = deviceId && approvedScopes(stateDir, deviceId);
        if (forced || (sw.pairingRequired && !known)) {
          if (!deviceId || sw.notPaired === "without-id") return refuse(frame.id, "NOT_PAIRED", "pairing required");
          const requestId = addPending(stateDir, { deviceId, clientId: client.id ?? null, clientMode: client.mode ?? null, scopes });
          return refuse(frame.id, "NOT_PAIRED", "pairing required", { requestId });
        }
      }

      state.ready = true;
      state.clientId = client.id ?? null;
      state.role = role;
      state.deviceId = deviceId;
      reply(frame.id, true, {
        type: "hello-ok",
        protocol: 3,
        server: { version: "standin", connId, host: "127.0.0.1" },
        features: { methods: Object.keys(methods), events: ["chat", "tick", "health"] },
        auth: { role, scopes, deviceId },
        policy: { tickIntervalMs: 30000 },
      });
      log(`connect accepted on ${connId}`);
    }
  });

  await new Promise((resolve, reject) => {
    server.once("error", reject);
    server.listen(port, "127.0.0.1", resolve);
  });
  log(`gateway listening on ws://127.0.0.1:${server.address().port} (device ${identity.deviceId})`);
  await startExtras(ctx);
}
