// The gateway stand-in's handshake as clients see it: challenge, token and device checks,
// pairing through the approval module, and request dispatch.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import crypto from "node:crypto";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { after, test } from "node:test";

const project = path.join(process.env.BRONTAL_STAGE_DIR, "Resources", "openclaw");
const { WebSocket } = await import(path.join(project, "node_modules", "ws", "wrapper.mjs"));
const { approveDevicePairing } = await import(path.join(project, "dist", "plugin-sdk", "device-bootstrap.js"));

const gateways = [];
after(() => gateways.forEach((g) => g.child.kill("SIGKILL")));

async function startGateway(extraEnv = {}) {
  const stateDir = fs.mkdtempSync(path.join(os.tmpdir(), "standin-"));
  const record = path.join(stateDir, "record.jsonl");
  const env = { ...process.env, OPENCLAW_STATE_DIR: stateDir, OPENCLAW_GATEWAY_TOKEN: "t0ken", OPENCLAW_STANDIN_RECORD: record, ...extraEnv };
  const child = spawn(process.execPath, [path.join(project, "openclaw.mjs"), "gateway", "--port", "0"], { cwd: project, env, stdio: ["ignore", "pipe", "inherit"] });
  let out = "";
  const port = await new Promise((resolve, reject) => {
    child.stdout.on("data", (d) => {
      out += d.toString();
      const m = out.match(/listening on ws:\/\/127\.0\.0\.1:(\d+)/);
      if (m) resolve(Number(m[1]));
    });
    child.on("exit", () => reject(new Error("gateway exited: " + out)));
  });
  const g = { child, port, stateDir, record, output: () => out };
  gateways.push(g);
  return g;
}

function identity() {
  const { publicKey, privateKey } = crypto.generateKeyPairSync("ed25519");
  const raw = Buffer.from(publicKey.export({ format: "jwk" }).x, "base64url");
  return { privateKey, publicKey: raw.toString("base64url"), deviceId: crypto.createHash("sha256").update(raw).digest("hex") };
}

// Opens a link and collects frames; `next(pred)` waits for the first frame matching pred.
function link(port) {
  const ws = new WebSocket(`ws://127.0.0.1:${port}`);
  const frames = [];
  const waiters = [];
  ws.on("message", (data, binary) => {
    if (binary) return;
    let f;
    try { f = JSON.parse(data.toString()); } catch { return; }
    frames.push(f);
    for (const w of [...waiters]) if (w.pred(f)) { waiters.splice(waiters.indexOf(w), 1); w.resolve(f); }
  });
  const next = (pred) => {
    const hit = frames.find(pred);
    if (hit) return Promise.resolve(hit);
    return new Promise((resolve) => waiters.push({ pred, resolve }));
  };
  return { ws, next, opened: new Promise((r) => ws.once("open", r)) };
}

async function connect(port, { id = identity(), token = "t0ken", tamper = null, clientId = "openclaw-macos", mode = "ui" } = {}) {
  const l = link(port);
  await l.opened;
  const challenge = await l.next((f) => f.type === "event" && f.event === "connect.challenge");
  const nonce = challenge.payload.nonce;
  const scopes = ["operator.write", "operator.admin"];
  const signedAt = Date.now();
  const payload = ["v2", id.deviceId, clientId, mode, "operator", scopes.join(","), signedAt, token, nonce].join("|");
  let signature = crypto.sign(null, Buffer.from(payload), id.privateKey).toString("base64url");
  const device = { id: id.deviceId, publicKey: id.publicKey, signature, signedAt, nonce };
  if (tamper) tamper(device);
  const reqId = crypto.randomUUID();
  l.ws.send(JSON.stringify({ type: "req", id: reqId, method: "connect", params: {
    minProtocol: 1, maxProtocol: 3, client: { id: clientId, version: "1.0.0", platform: "macos", mode },
    scopes, auth: { token }, caps: ["chat"], device } }));
  const res = await l.next((f) => f.type === "res" && f.id === reqId);
  return { ...l, res, id };
}

const records = (g) => fs.readFileSync(g.record, "utf8").trim().split("\n").map((l) => JSON.parse(l));

test("a signed operator is accepted and its signature recorded as verified", async () => {
  const g = await startGateway();
  const c = await connect(g.port);
  assert.equal(c.res.ok, true);
  assert.equal(c.res.payload.type, "hello-ok");
  const reqId = crypto.randomUUID();
  c.ws.send(JSON.stringify({ type: "req", id: reqId, method: "no.such.method", params: {} }));
  const res = await c.next((f) => f.type === "res" && f.id === reqId);
  assert.equal(res.ok, false);
  assert.equal(res.error.code, "UNKNOWN_METHOD");
  c.ws.close();
  const connectRec = records(g).find((r) => r.kind === "connect");
  assert.equal(connectRec.signatureVerified, true);
  assert.equal(connectRec.params.device.id, c.id.deviceId);
  assert.ok(!g.output().includes("t0ken"), "token printed");
});

test("refusals: token, signature, device id", async () => {
  const g = await startGateway();
  const cases = [
    [{ token: "wrong" }, "UNAUTHORIZED"],
    [{ tamper: (d) => { d.signature = Buffer.alloc(64).toString("base64url"); } }, "DEVICE_AUTH_INVALID"],
    [{ tamper: (d) => { d.id = "0".repeat(64); } }, "DEVICE_AUTH_INVALID"],
    [{ tamper: (d) => { d.nonce = "other"; } }, "DEVICE_AUTH_INVALID"],
  ];
  for (const [opts, code] of cases) {
    const c = await connect(g.port, opts);
    assert.equal(c.res.ok, false);
    assert.equal(c.res.error.code, code);
    c.ws.close();
  }
});

test("pairing required: NOT_PAIRED with a pending request until approved", async () => {
  const g = await startGateway({ OPENCLAW_STANDIN_PAIRING_REQUIRED: "1" });
  const id = identity();
  const first = await connect(g.port, { id });
  assert.equal(first.res.error.code, "NOT_PAIRED");
  const requestId = first.res.error.details.requestId;
  assert.equal(typeof requestId, "string");
  const pending = JSON.parse(fs.readFileSync(path.join(g.stateDir, "devices", "pending.json"), "utf8"));
  assert.equal(pending[requestId].deviceId, id.deviceId);
  const again = await connect(g.port, { id });
  assert.equal(again.res.error.details.requestId, requestId);

  process.env.OPENCLAW_STATE_DIR = g.stateDir;
  assert.equal(await approveDevicePairing("nope", { callerScopes: ["operator.admin"] }), null);
  assert.equal((await approveDevicePairing(requestId, { callerScopes: [] })).status, "forbidden");
  const approved = await approveDevicePairing(requestId, { callerScopes: ["operator.admin"] });
  assert.equal(approved.requestId, requestId);
  assert.equal(approved.device.deviceId, id.deviceId);
  const ok = await connect(g.port, { id });
  assert.equal(ok.res.ok, true);
  [first, again, ok].forEach((c) => c.ws.close());
});

test("NOT_PAIRED without a request id, and a numeric nonce", async () => {
  const g = await startGateway({ OPENCLAW_STANDIN_NOT_PAIRED: "without-id", OPENCLAW_STANDIN_CHALLENGE: "number" });
  const l = link(g.port);
  await l.opened;
  const ch = await l.next((f) => f.type === "event" && f.event === "connect.challenge");
  assert.equal(ch.payload.nonce, 42);
  const reqId = crypto.randomUUID();
  l.ws.send(JSON.stringify({ type: "req", id: reqId, method: "connect", params: { client: { id: "openclaw-macos", mode: "ui" }, auth: { token: "t0ken" } } }));
  const res = await l.next((f) => f.type === "res" && f.id === reqId);
  assert.equal(res.error.code, "NOT_PAIRED");
  assert.equal(res.error.details, undefined);
  l.ws.close();
});
