// Running the stand-ins as their own processes, on ports they choose, for node's test runner.
import { spawn } from "node:child_process";
import crypto from "node:crypto";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { after } from "node:test";

export const sourceRoot = path.resolve(path.dirname(new URL(import.meta.url).pathname), "..", "..");
const running = [];
after(() => running.forEach((p) => p.child.kill("SIGKILL")));

// Starts `node script args` and waits for the line that names its port.
export async function startProcess(script, args, env, { cwd, portLine = /listening on (?:ws|http):\/\/127\.0\.0\.1:(\d+)/ } = {}) {
  const child = spawn(process.execPath, [script, ...args], { cwd, env: { ...process.env, ...env }, stdio: ["ignore", "pipe", "inherit"] });
  let out = "";
  const port = await new Promise((resolve, reject) => {
    child.stdout.on("data", (d) => {
      out += d.toString();
      const m = out.match(portLine);
      if (m) resolve(Number(m[1]));
    });
    child.on("exit", () => reject(new Error(`${script} exited: ${out}`)));
  });
  const proc = { child, port, output: () => out };
  running.push(proc);
  return proc;
}

// Removed when the test process ends, so runs leave nothing behind in the system's temporary folder.
const madeDirs = [];
process.on("exit", () => {
  for (const dir of madeDirs) fs.rmSync(dir, { recursive: true, force: true });
});
export const tempDir = (prefix) => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), prefix));
  madeDirs.push(dir);
  return dir;
};

export function records(file) {
  if (!fs.existsSync(file)) return [];
  return fs.readFileSync(file, "utf8").trim().split("\n").filter(Boolean).map((l) => JSON.parse(l));
}

export async function waitFor(check, { timeoutMs = 3000, what = "condition" } = {}) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 20));
  }
}

// A call of a stand-in's HTTP control interface; `body` undefined sends a GET.
export async function control(port, route, body) {
  const init = body === undefined ? {} : { method: "POST", body: typeof body === "string" ? body : JSON.stringify(body) };
  const res = await fetch(`http://127.0.0.1:${port}${route}`, init);
  return { status: res.status, body: await res.json() };
}

// The staged gateway stand-in, as the application starts it.
const gatewayProject = () => path.join(process.env.BRONTAL_STAGE_DIR, "Resources", "openclaw");

export async function startGateway(extraEnv = {}, { config } = {}) {
  const stateDir = tempDir("standin-gw-");
  const record = path.join(stateDir, "record.jsonl");
  if (config !== undefined) fs.writeFileSync(path.join(stateDir, ".openclaw.json"), config);
  const env = { OPENCLAW_STATE_DIR: stateDir, OPENCLAW_GATEWAY_TOKEN: "t0ken", OPENCLAW_STANDIN_RECORD: record, ...extraEnv };
  const project = gatewayProject();
  const proc = await startProcess(path.join(project, "openclaw.mjs"), ["gateway", "--port", "0"], env, { cwd: project });
  return { ...proc, stateDir, record, records: () => records(record) };
}

// The staged copy of Debian's ws; only the gateway's tests have a stage directory.
const { WebSocket } = process.env.BRONTAL_STAGE_DIR
  ? await import(path.join(gatewayProject(), "node_modules", "ws", "wrapper.mjs"))
  : {};

// Opens a link and collects its text frames; `next(pred)` waits for the first one matching.
export function wsLink(port) {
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
  // A closed link answers every waiter with null.
  const closed = new Promise((r) => ws.once("close", (code) => {
    for (const w of waiters.splice(0)) w.resolve(null);
    r(code);
  }));
  const next = (pred, timeoutMs = 2000) => {
    const hit = frames.find(pred);
    if (hit) return Promise.resolve(hit);
    return new Promise((resolve) => {
      const w = { pred, resolve };
      waiters.push(w);
      setTimeout(() => { if (waiters.includes(w)) { waiters.splice(waiters.indexOf(w), 1); resolve(null); } }, timeoutMs);
    });
  };
  let seq = 0;
  const request = (method, params) => {
    const id = `r${++seq}`;
    ws.send(JSON.stringify({ type: "req", id, method, params }));
    return next((f) => f.type === "res" && f.id === id);
  };
  return { ws, frames, next, request, closed, opened: new Promise((r) => ws.once("open", r)) };
}

export function newIdentity() {
  const { publicKey, privateKey } = crypto.generateKeyPairSync("ed25519");
  const raw = Buffer.from(publicKey.export({ format: "jwk" }).x, "base64url");
  return { privateKey, publicKey: raw.toString("base64url"), deviceId: crypto.createHash("sha256").update(raw).digest("hex") };
}

const challengeOf = (l) => l.next((f) => f.type === "event" && f.event === "connect.challenge", 1000);
const sign = (id, text) => crypto.sign(null, Buffer.from(text), id.privateKey).toString("base64url");

// Connects and signs as the application's operator does (v2 text); resolves to the link with `res`.
export async function connectOperator(port, { id = newIdentity(), token = "t0ken" } = {}) {
  const l = wsLink(port);
  await l.opened;
  const nonce = (await challengeOf(l)).payload.nonce;
  const scopes = ["operator.write", "operator.admin"];
  const signedAt = Date.now();
  const signature = sign(id, ["v2", id.deviceId, "openclaw-macos", "ui", "operator", scopes.join(","), signedAt, token, nonce].join("|"));
  const res = await l.request("connect", {
    minProtocol: 3, maxProtocol: 3, client: { id: "openclaw-macos", version: "1.0.0", platform: "macos", mode: "ui" },
    scopes, auth: { token }, device: { id: id.deviceId, publicKey: id.publicKey, signature, signedAt, nonce },
  });
  return { ...l, res, id };
}

// Connects as a node the way the worker bridge does. `edit(params)` may change the frame after
// signing; `version` "v2" signs the operator's text instead; `nonceOf` picks the nonce to sign.
export async function connectNode(port, { id = newIdentity(), token = "t0ken", client = {}, edit = null, version = "v3", nonceOf = (n) => n.trim() } = {}) {
  const l = wsLink(port);
  await l.opened;
  const challenge = await challengeOf(l);
  const nonce = nonceOf(challenge.payload.nonce);
  const c = { id: "node-host", displayName: "W1", version: "1.2.3", platform: "win32", deviceFamily: "Worker-Node", mode: "node", instanceId: "W1", ...client };
  const signedAt = Date.now();
  const fields = [id.deviceId, c.id, c.mode, "node", "", signedAt, token, nonce];
  const text = version === "v2"
    ? ["v2", ...fields].join("|")
    : ["v3", ...fields, c.platform.trim().toLowerCase(), c.deviceFamily.trim().toLowerCase()].join("|");
  const params = {
    minProtocol: 3, maxProtocol: 3, client: c, caps: ["system"], commands: ["system.run"], role: "node", scopes: [],
    auth: { token }, device: { id: id.deviceId, publicKey: id.publicKey, signature: sign(id, text), signedAt, nonce },
  };
  if (edit) edit(params);
  const res = await l.request("connect", params);
  return { ...l, res, id };
}
