// The gateway stand-in's handshake as clients see it: challenge, token and device checks,
// pairing through the approval module, and request dispatch.
import assert from "node:assert/strict";
import crypto from "node:crypto";
import fs from "node:fs";
import path from "node:path";
import { test } from "node:test";
import { newIdentity, startGateway, wsLink } from "../support/standins.mjs";

const project = path.join(process.env.BRONTAL_STAGE_DIR, "Resources", "openclaw");
const { approveDevicePairing } = await import(path.join(project, "dist", "plugin-sdk", "device-bootstrap.js"));

async function connect(port, { id = newIdentity(), token = "t0ken", tamper = null, clientId = "openclaw-macos", mode = "ui" } = {}) {
  const l = wsLink(port);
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
  const connectRec = g.records().find((r) => r.kind === "connect");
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
  const id = newIdentity();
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
  const l = wsLink(g.port);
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
