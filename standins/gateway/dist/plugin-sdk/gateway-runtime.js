// The gateway's own client: connects as the backend device of this gateway's state directory.
import crypto from "node:crypto";
import { WebSocket } from "ws";
import { loadOrCreateIdentity, stateDirFrom } from "../../lib/state.mjs";

export class GatewayClient {
  constructor(options = {}) {
    this.options = options;
    this.ws = null;
    this.stopped = false;
    this.connectId = null;
  }

  start() {
    const o = this.options;
    const ws = new WebSocket(o.url);
    this.ws = ws;
    ws.on("message", (data, isBinary) => {
      if (isBinary) return;
      let frame;
      try {
        frame = JSON.parse(data.toString("utf8"));
      } catch {
        return;
      }
      if (frame && frame.type === "event" && frame.event === "connect.challenge") {
        const nonce = frame.payload && typeof frame.payload.nonce === "string" ? frame.payload.nonce : "";
        this.#sendConnect(nonce);
      } else if (frame && frame.type === "res" && frame.id === this.connectId) {
        if (frame.ok === true) {
          o.onHelloOk?.(frame.payload);
        } else {
          const e = frame.error || {};
          const err = new Error(typeof e.message === "string" ? e.message : "connect failed");
          err.code = e.code;
          err.details = e.details;
          o.onConnectError?.(err);
        }
      }
    });
    ws.on("error", () => {});
    ws.on("close", (code, reason) => {
      if (!this.stopped) o.onClose?.(code, reason.toString("utf8"));
    });
  }

  #sendConnect(nonce) {
    const o = this.options;
    const role = o.role || "operator";
    const scopes = Array.isArray(o.scopes) ? o.scopes : [];
    const clientId = o.clientName || "gateway-client";
    const mode = o.mode || "backend";
    const identity = loadOrCreateIdentity(stateDirFrom(process.env));
    const signedAt = Date.now();
    const payload = ["v2", identity.deviceId, clientId, mode, role, scopes.join(","), signedAt, o.token || "", nonce].join("|");
    const key = crypto.createPrivateKey(identity.privateKeyPem);
    const signature = crypto.sign(null, Buffer.from(payload, "utf8"), key).toString("base64url");
    this.connectId = crypto.randomUUID();
    const params = {
      minProtocol: 1,
      maxProtocol: 3,
      client: { id: clientId, displayName: o.clientDisplayName, version: "1.0.0", platform: process.platform, mode },
      role,
      scopes,
      auth: { token: o.token || "" },
    };
    if (nonce) params.device = { id: identity.deviceId, publicKey: identity.publicKey, signature, signedAt, nonce };
    this.ws.send(JSON.stringify({ type: "req", id: this.connectId, method: "connect", params }));
  }

  async stopAndWait({ timeoutMs = 1000 } = {}) {
    this.stopped = true;
    const ws = this.ws;
    if (!ws || ws.readyState === WebSocket.CLOSED) return;
    await new Promise((resolve) => {
      const timer = setTimeout(() => {
        ws.terminate();
        resolve();
      }, timeoutMs);
      ws.once("close", () => {
        clearTimeout(timer);
        resolve();
      });
      try {
        ws.close(1000, "client stop");
      } catch {
        ws.terminate();
      }
    });
  }
}
