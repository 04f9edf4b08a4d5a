// The backend's REST calls with in-memory state: sign-in by SMS code, devices keyed by serial,
// the balance and payments, models, the public-account binding, Siri shortcuts, worker secrets.
import crypto from "node:crypto";
import { applyFault } from "./faults.mjs";
import { parseObject, readBody, sendJson } from "./http.mjs";

export const SMS_CODE = "123456";
export const PREFIXES = ["/gateway/api/v1", "/api/v1"];
const ALLOWED_ORIGINS = ["app://localhost"];
const START_QUOTA = 10;

const MODELS = [
  { model_id: "standin-chat", name: "Stand-in Chat", description: "日常对话与写作", recommended: true, input_price: 2, output_price: 8 },
  { model_id: "standin-reasoner", name: "Stand-in Reasoner", description: "复杂推理与编程", recommended: false, input_price: 4, output_price: 16 },
];

const PAY_METHODS = {
  amount_options: [10, 50, 100, 200],
  pay_methods: [
    { type: "alipay", name: "支付宝", color: "#1677FF" },
    { type: "wxpay", name: "微信支付", color: "#07C160", min_topup: "5" },
  ],
  min_topup: 1,
  enable_online_topup: true,
};

const DEFAULT_SETTINGS = { pay_polls: 2, scene_polls: 2, pay_methods: PAY_METHODS.pay_methods };

const PUBLIC_ACCOUNT = "演示公众号";

const secret = (bytes) => crypto.randomBytes(bytes).toString("hex");
const text = (v) => (typeof v === "string" && v.trim() !== "" ? v.trim() : null);

// A payment method as /pay/methods lists it: a type, and optionally its name, colour and minimum.
const isPayMethod = (m) =>
  m !== null && typeof m === "object" && !Array.isArray(m) && text(m.type) !== null &&
  ["name", "color", "min_topup"].every((k) => m[k] === undefined || typeof m[k] === "string");

class Reply {
  constructor(status, body) {
    this.status = status;
    this.body = body;
  }
}
const fail = (status, error) => new Reply(status, { error });

function freshState() {
  return {
    users: new Map(), // phone -> user
    tokens: new Map(), // token -> user id
    devices: new Map(), // serial -> device
    binds: new Map(), // user id -> public-account binding
    scenes: new Map(), // scene id -> { userId, polls }
    payments: new Map(), // trade number -> { userId, amount, polls, paid }
    next: { user: 1, device: 1, trade: 1, scene: 1, workerToken: 1 },
  };
}

export function createRest({ record, faults, links, log, baseUrl }) {
  let state = freshState();
  let settings = { ...DEFAULT_SETTINGS };

  const userById = (id) => [...state.users.values()].find((u) => u.id === id);
  const publicUser = (u) => ({ id: u.id, phone: u.phone, nickname: u.nickname, quota: u.quota });
  const deviceView = (d) => ({ ...d, wechat_bind: state.binds.has(d.user_id), ws_connected: links.isDeviceConnected(d.id) });

  function issueToken(user) {
    const token = secret(24);
    state.tokens.set(token, user.id);
    return token;
  }

  function bearerUser(req) {
    const m = /^Bearer (.+)$/.exec(req.headers.authorization ?? "");
    const userId = m ? state.tokens.get(m[1]) : undefined;
    return userId === undefined ? null : userById(userId);
  }

  function ownDevice(user, id) {
    return [...state.devices.values()].find((d) => d.id === id && d.user_id === user.id) ?? null;
  }

  // [method, path or pattern, bearer, handler(body, user, match, query)]
  const routes = [
    ["POST", "/auth/send-code", false, (b) => {
      if (!text(b.phone)) return fail(400, "请输入手机号");
      return { success: true, message: "验证码已发送" };
    }],
    ["POST", "/auth/verify-login", false, (b) => {
      const phone = text(b.phone);
      if (!phone) return fail(400, "请输入手机号");
      if (b.code !== SMS_CODE) return fail(400, "验证码错误");
      let user = state.users.get(phone);
      if (!user) {
        user = { id: state.next.user++, phone, nickname: `用户${phone.slice(-4)}`, quota: START_QUOTA, llmKey: `sk-standin-${secret(16)}` };
        state.users.set(phone, user);
      }
      return { token: issueToken(user), user: publicUser(user), api_llm_key: user.llmKey, api_llm_base_url: `${baseUrl()}/llm/v1` };
    }],
    ["POST", "/devices", true, (b, user) => {
      const serial = text(b.device_serial_no);
      if (!serial) return fail(400, "缺少设备序列号");
      const known = state.devices.get(serial);
      const device = {
        id: known ? known.id : state.next.device++,
        user_id: user.id,
        device_name: text(b.device_name) ?? "未命名设备",
        device_type: text(b.device_type) ?? "unknown",
        device_serial_no: serial,
        client_version: text(b.client_version) ?? "",
        siri_key: known ? known.siri_key : secret(16),
      };
      state.devices.set(serial, device);
      return deviceView(device);
    }],
    ["GET", /^\/devices\/(\d+)$/, true, (_b, user, m) => {
      const device = ownDevice(user, Number(m[1]));
      return device ? deviceView(device) : fail(404, "设备不存在");
    }],
    ["GET", "/pay/user-info", true, (_b, user) => ({ user_id: user.id, phone: user.phone, quota: user.quota })],
    ["GET", "/models", true, () => ({ models: MODELS })],
    ["GET", "/wx/bind-status", true, (_b, user) => {
      const bind = state.binds.get(user.id);
      return bind ? { is_bound: true, public_name: PUBLIC_ACCOUNT, ...bind } : { is_bound: false, public_name: PUBLIC_ACCOUNT };
    }],
    ["POST", "/wxmp/login/qrcode", true, (_b, user) => {
      const sceneId = `scene-${state.next.scene++}`;
      state.scenes.set(sceneId, { userId: user.id, polls: 0 });
      return { success: true, message: "ok", data: { scene_id: sceneId, qrcode_url: `standin-scene:${sceneId}`, expire_seconds: 300, mode: "proxy" } };
    }],
    // The scene counts as scanned and confirmed after `scene_polls` checks.
    ["POST", "/wxmp/login/status", false, (b) => {
      const scene = typeof b.scene_id === "string" ? state.scenes.get(b.scene_id) : undefined;
      if (!scene) return new Reply(404, { success: false, message: "二维码不存在或已过期" });
      if (++scene.polls <= settings.scene_polls) return { success: true, data: { status: 0 } };
      const user = userById(scene.userId);
      if (!state.binds.has(user.id)) state.binds.set(user.id, { nickname: "微信用户", openid: `o-${secret(8)}`, avatar_url: "" });
      return { success: true, data: { status: 1, token: issueToken(user), user: publicUser(user) } };
    }],
    ["POST", "/wx/unbind", true, (_b, user) => {
      if (!state.binds.delete(user.id)) return { success: false, message: "尚未绑定公众号" };
      return { success: true, message: "已解除绑定" };
    }],
    ["GET", "/siri/command/shortcuts", true, () => ({ success: true, message: "ok", data: { shortcuts_url: "https://shortcuts.example.invalid/standin" } })],
    ["POST", "/worker-connect-tokens", true, (b, user) => {
      const deviceId = typeof b.bridge_device_id === "string" && /^\d+$/.test(b.bridge_device_id) ? Number(b.bridge_device_id) : b.bridge_device_id;
      if (!Number.isInteger(deviceId) || !ownDevice(user, deviceId)) return fail(400, "bridge_device_id 无效");
      if (b.label !== undefined && typeof b.label !== "string") return fail(400, "label 无效");
      const hours = b.expires_in_hours;
      if (hours !== undefined && !(typeof hours === "number" && hours > 0)) return fail(400, "expires_in_hours 无效");
      const reply = { id: state.next.workerToken++, secret: `wks_${secret(24)}`, bridge_device_id: deviceId };
      if (text(b.label)) reply.label = text(b.label);
      if (hours !== undefined) reply.expires_at = new Date(Date.now() + hours * 3600e3).toISOString();
      return reply;
    }],
    ["GET", "/pay/methods", true, () => ({ data: { ...PAY_METHODS, pay_methods: settings.pay_methods } })],
    ["POST", "/pay/create", true, (b, user) => {
      const method = settings.pay_methods.find((p) => p.type === b.payment_method);
      if (!method) return fail(400, "不支持的支付方式");
      const min = Math.max(PAY_METHODS.min_topup, Number(method.min_topup ?? 0));
      if (typeof b.amount !== "number" || !Number.isFinite(b.amount) || b.amount < min) return fail(400, `最低充值金额为 ¥${min}`);
      const tradeNo = `T${String(state.next.trade++).padStart(8, "0")}`;
      state.payments.set(tradeNo, { userId: user.id, amount: b.amount, polls: 0, paid: false });
      return { trade_no: tradeNo, pay_url: `standin-pay:${tradeNo}`, amount: b.amount, payment_method: method.type };
    }],
    // Pending for the first `pay_polls` checks, paid from then on; the balance grows once.
    ["GET", "/pay/status", true, (_b, user, _m, query) => {
      const tradeNo = query.get("trade_no") ?? "";
      const pay = state.payments.get(tradeNo);
      if (!pay || pay.userId !== user.id) return fail(404, "订单不存在");
      if (!pay.paid && ++pay.polls > settings.pay_polls) {
        pay.paid = true;
        user.quota += pay.amount;
      }
      return { trade_no: tradeNo, status: pay.paid ? "success" : "pending", paid: pay.paid };
    }],
  ];

  function route(method, path) {
    let allowed = [];
    for (const [m, p, bearer, handler] of routes) {
      const match = typeof p === "string" ? (p === path ? [path] : null) : p.exec(path);
      if (!match) continue;
      if (m === method) return { bearer, handler, match };
      allowed.push(m);
    }
    return { allowed };
  }

  // Serves a request whose address begins with `prefix`.
  async function handle(req, res, prefix) {
    const url = new URL(req.url, "http://standin.invalid");
    const path = url.pathname.slice(prefix.length) || "/";
    const origin = req.headers.origin;
    const cors = ALLOWED_ORIGINS.includes(origin) ? { "access-control-allow-origin": origin, vary: "Origin" } : {};
    const body = await readBody(req);
    const entry = { method: req.method, path: req.url, headers: req.headers, body };
    try {
      if (body) entry.json = JSON.parse(body);
    } catch {
      // recorded as text only
    }
    record.add("request", entry);
    res.on("finish", () => log(`${req.method} ${url.pathname} ${res.statusCode}`));

    if (req.method === "OPTIONS") {
      if (!cors["access-control-allow-origin"]) return sendJson(res, 403, { error: "origin not allowed" });
      res.writeHead(204, {
        ...cors,
        "access-control-allow-methods": "GET, POST, OPTIONS",
        "access-control-allow-headers": "Content-Type, Authorization",
        "access-control-max-age": "600",
      });
      return res.end();
    }
    const fault = faults.take(req.method, path);
    if (fault && (await applyFault(fault, res, cors))) return;
    if (body === null) return sendJson(res, 413, { error: "请求体过大" }, cors);

    const found = route(req.method, path);
    if (!found.handler) {
      if (found.allowed.length) return sendJson(res, 405, { error: "method not allowed" }, { ...cors, allow: found.allowed.join(", ") });
      return sendJson(res, 404, { error: "not found" }, cors);
    }
    let user = null;
    if (found.bearer) {
      user = bearerUser(req);
      if (!user) return sendJson(res, 401, { error: "登录已失效，请重新登录" }, cors);
    }
    const parsed = parseObject(body);
    if (!parsed.ok) return sendJson(res, 400, { error: "请求体不是 JSON 对象" }, cors);
    const out = found.handler(parsed.value, user, found.match, url.searchParams);
    const reply = out instanceof Reply ? out : new Reply(200, out);
    sendJson(res, reply.status, reply.body, cors);
  }

  return {
    handle,
    // Every token issued so far stops working at once; signing in again gives a fresh one.
    revokeTokens() {
      const n = state.tokens.size;
      state.tokens.clear();
      return { revoked: n };
    },
    setSettings(changes) {
      for (const key of Object.keys(changes)) {
        if (!(key in settings)) return { error: `unknown setting ${key}` };
        if (key === "pay_methods") {
          if (!Array.isArray(changes[key]) || !changes[key].every(isPayMethod)) return { error: "pay_methods is a list of methods with a type" };
        } else if (!Number.isInteger(changes[key]) || changes[key] < 0) {
          return { error: `${key} is a whole number` };
        }
      }
      settings = { ...settings, ...changes };
      return settings;
    },
    reset() {
      state = freshState();
      settings = { ...DEFAULT_SETTINGS };
    },
  };
}
