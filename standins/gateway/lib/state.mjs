// Pairing state of the stand-in, kept as JSON files in the state directory so that the
// gateway and the approval module (run in another process) share it.
import crypto from "node:crypto";
import fs from "node:fs";
import path from "node:path";

export function stateDirFrom(env) {
  return env.OPENCLAW_STATE_DIR || env.OPENCLAW_HOME || process.cwd();
}

export function configPathFrom(env, stateDir) {
  return env.OPENCLAW_CONFIG_PATH || path.join(stateDir ?? ".", ".openclaw.json");
}

export function readJson(file, fallback) {
  try {
    return JSON.parse(fs.readFileSync(file, "utf8"));
  } catch {
    return fallback;
  }
}

export function writeJson(file, value) {
  writeText(file, JSON.stringify(value, null, 2));
}

// Whole and atomic: readers never see half a file.
export function writeText(file, text) {
  fs.mkdirSync(path.dirname(file), { recursive: true, mode: 0o700 });
  const tmp = `${file}.${process.pid}.${crypto.randomBytes(4).toString("hex")}.tmp`;
  fs.writeFileSync(tmp, text, { mode: 0o600 });
  fs.renameSync(tmp, file);
}

export const files = (stateDir) => ({
  identity: path.join(stateDir, "identity", "device.json"),
  deviceAuth: path.join(stateDir, "identity", "device-auth.json"),
  pending: path.join(stateDir, "devices", "pending.json"),
  approved: path.join(stateDir, "devices", "approved.json"),
});

export function base64url(buf) {
  return Buffer.from(buf).toString("base64url");
}

export function fingerprint(rawPublicKey) {
  return crypto.createHash("sha256").update(rawPublicKey).digest("hex");
}

// The gateway's own identity, used by its backend client.
export function loadOrCreateIdentity(stateDir) {
  const file = files(stateDir).identity;
  const stored = readJson(file, null);
  if (stored && typeof stored.deviceId === "string" && typeof stored.privateKeyPem === "string") return stored;
  const { publicKey, privateKey } = crypto.generateKeyPairSync("ed25519");
  const raw = Buffer.from(publicKey.export({ format: "jwk" }).x, "base64url");
  const identity = {
    version: 1,
    deviceId: fingerprint(raw),
    publicKey: base64url(raw),
    privateKeyPem: privateKey.export({ format: "pem", type: "pkcs8" }).toString(),
    createdAtMs: Date.now(),
  };
  writeJson(file, identity);
  return identity;
}

export function listPending(stateDir) {
  const v = readJson(files(stateDir).pending, {});
  return v && typeof v === "object" && !Array.isArray(v) ? v : {};
}

export function listApproved(stateDir) {
  const v = readJson(files(stateDir).approved, {});
  return v && typeof v === "object" && !Array.isArray(v) ? v : {};
}

// Returns the request id of the device's pending request, made anew when there is none.
export function addPending(stateDir, { deviceId, clientId, clientMode, scopes }) {
  const pending = listPending(stateDir);
  for (const entry of Object.values(pending)) {
    if (entry && entry.deviceId === deviceId && entry.clientId === clientId && entry.clientMode === clientMode) {
      return entry.requestId;
    }
  }
  const requestId = crypto.randomUUID();
  pending[requestId] = { requestId, deviceId, clientId, clientMode, scopes, createdAtMs: Date.now() };
  writeJson(files(stateDir).pending, pending);
  return requestId;
}

export function approvedScopes(stateDir, deviceId) {
  const entry = listApproved(stateDir)[deviceId];
  return entry && Array.isArray(entry.scopes) ? entry.scopes : null;
}

export function approveRequest(stateDir, requestId) {
  const pending = listPending(stateDir);
  const key = Object.keys(pending).find((k) => pending[k] && pending[k].requestId === requestId);
  if (key === undefined) return null;
  const entry = pending[key];
  delete pending[key];
  approveDevice(stateDir, entry);
  writeJson(files(stateDir).pending, pending);
  return { requestId, device: { deviceId: entry.deviceId, approvedScopes: entry.scopes, scopes: entry.scopes } };
}

export function approveDevice(stateDir, { deviceId, clientId, clientMode, scopes }) {
  const approved = listApproved(stateDir);
  approved[deviceId] = { deviceId, clientId, clientMode, scopes, approvedAtMs: Date.now() };
  writeJson(files(stateDir).approved, approved);
}

export function recordGrant(stateDir, deviceId, role, scopes) {
  const file = files(stateDir).deviceAuth;
  const store = readJson(file, null);
  const next = store && typeof store === "object" && store.tokens && typeof store.tokens === "object"
    ? store
    : { version: 1, deviceId, tokens: {} };
  next.deviceId = deviceId;
  next.tokens[role] = { role, scopes, updatedAtMs: Date.now() };
  writeJson(file, next);
}
