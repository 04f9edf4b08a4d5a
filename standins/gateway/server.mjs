// The gateway stand-in's link: WebSocket on 127.0.0.1, the challenge, the checked "connect"
// handshake with device pairing, and request dispatch to lib/methods.mjs.
//
// Switches (environment variables) for tests:
//   OPENCLAW_STANDIN_RECORD=FILE        one JSON line per connection, "connect" and request
//   OPENCLAW_STANDIN_READY_DELAY_MS=N   listen only after N ms
//   OPENCLAW_STANDIN_NEVER_LISTEN=1     run without ever listening
//   OPENCLAW_STANDIN_EXIT_AFTER_MS=N    exit (status 0) after N ms
//   OPENCLAW_STANDIN_NON_UTF8_LINE=1    print a line that is not UTF-8, then another line
//   OPENCLAW_STANDIN_PAIRING_REQUIRED=1 operator devices need approval (NOT_PAIRED + requestId)
//   OPENCLAW_STANDIN_NOT_PAIRED=with-id|without-id   refuse every operator client so
//   OPENCLAW_STANDIN_BACKEND=pair (default: refused with a requestId until approved)
//       | no-request-id (refused without one; the pending entry is still recorded)
//       | silent (never answered) | approved (accepted at once) | always-refuse
//       | granted (the gateway pairs its own backend device with both scopes when it starts)
//   OPENCLAW_STANDIN_APPROVAL=forbidden|unknown|hang   outcome of approveDevicePairing
//   OPENCLAW_STANDIN_CHALLENGE=none|number|empty|close  no challenge, a numeric or empty
//       nonce, or the link closed right after the challenge
//   OPENCLAW_STANDIN_JUNK_BEFORE_CHALLENGE=1  non-JSON, binary, other events and replies first
//   OPENCLAW_STANDIN_CONNECT=ignore     never answer "connect"
// Pairing state lives in the state directory: identity/device.json (the gateway's own
// backend identity), identity/device-auth.json (grants), devices/pending.json (requests,
// by request id) and devices/approved.json (approvals, by device id).
import crypto from "node:crypto";
import fs from "node:fs";
import http from "node:http";
import { WebSocketServer } from "ws";
import { createMethods, startExtras } from "./lib/methods.mjs";
import {
  addPending,
  approveDevice,
  approvedScopes,
  fingerprint,
  loadOrCreateIdentity,
  recordGrant,
  stateDirFrom,
} from "./lib/state.mjs";

const BACKEND_SCOPES = ["operator.write", "operator.approvals"];

function switches(env) {
  const get = (name) => env[`OPENCLAW_STANDIN_${name}`] ?? "";
  const num = (name) => {
    const n = Number(get(name));
    return Number.isFinite(n) && n > 0 ? n : 0;
  };
  return {
    readyDelayMs: num("READY_DELAY_MS"),
    neverListen: get("NEVER_LISTEN") === "1",
    exitAfterMs: num("EXIT_AFTER_MS"),
    nonUtf8Line: get("NON_UTF8_LINE") === "1",
    record: get("RECORD"),
    pairingRequired: get("PAIRING_REQUIRED") === "1",
    notPaired: get("NOT_PAIRED"), // "with-id" | "without-id": every operator client is refused so
    backend: get("BACKEND") || "pair", // "pair" | "no-request-id" | "silent" | "approved" | "always-refuse" | "granted"
    challenge: get("CHALLENGE"), // "none" | "number" | "empty" | "close"
    junkBeforeChallenge: get("JUNK_BEFORE_CHALLENGE") === "1",
    connect: get("CONNECT"), // "ignore": never answer "connect"
  };
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

function normalizeField(v) {
  return String(v ?? "").trim().replace(/[A-Z]/g, (c) => c.toLowerCase());
}

// Checks the device block; returns { ok, reason }.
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
  const candidates = [["v2", ...fields].join("|")];
  if (client.platform !== undefined || client.deviceFamily !== undefined) {
    candidates.push(["v3", ...fields, normalizeField(client.platform), normalizeField(client.deviceFamily)].join("|"));
  }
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
  const sw = switches(env);
  const stateDir = stateDirFrom(env);
  const record = (entry) => {
    if (!sw.record) return;
    try {
      fs.appendFileSync(sw.record, JSON.stringify({ ts: Date.now(), ...entry }) + "\n");
    } catch {
      // recording is best effort
    }
  };
  const log = (line) => process.stdout.write(`[standin] ${line}\n`);

  const identity = loadOrCreateIdentity(stateDir);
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
  const ctx = {
    env,
    stateDir,
    record,
    broadcast(event, payload) {
      const text = JSON.stringify({ type: "event", event, payload });
      for (const c of conns) if (c.ready) c.ws.send(text);
    },
  };
  const methods = createMethods(ctx);

  const server = http.createServer((_req, res) => {
    res.writeHead(426, { "content-type": "text/plain" });
    res.end("websocket only\n");
  });
  const wss = new WebSocketServer({ server });
  let nextConn = 1;

  wss.on("connection", (ws) => {
    const connId = `conn-${nextConn++}`;
    const state = { ws, ready: false, nonce: "", clientId: null, role: null, deviceId: null };
    conns.add(state);
    ws.on("close", () => conns.delete(state));
    ws.on("error", () => {});
    record({ kind: "connection", connId });
    log(`connection ${connId}`);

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
      record({ kind: "request", connId, id: frame.id, method: frame.method, params: frame.params });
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

    function refuse(id, code, message, details, closeAfter = true) {
      const error = { code, message };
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
      const expected = env.OPENCLAW_GATEWAY_TOKEN || "";
      if (expected && token !== expected) return refuse(frame.id, "UNAUTHORIZED", "gateway token mismatch");
      if (verdict && !verdict.ok) return refuse(frame.id, "DEVICE_AUTH_INVALID", verdict.reason);
      const deviceId = device && verdict && verdict.ok ? device.id : null;
      const isBackend = client.id === "gateway-client" && client.mode === "backend";

      if (isBackend) {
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
