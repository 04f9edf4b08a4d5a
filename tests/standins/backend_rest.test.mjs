// The stand-in's REST calls as the interface makes them: the signed-in journey under both
// prefixes, bearer checks and revocation, CORS for the app's origin, the failure shapes and
// the request record.
import assert from "node:assert/strict";
import { test } from "node:test";
import { startBackend, WebSocket } from "./backend.mjs";

for (const prefix of ["/api/v1", "/gateway/api/v1"]) {
  test(`a signed-in user's calls under ${prefix}`, async () => {
    const b = await startBackend();
    const call = (method, route, opts = {}) => b.call(method, route, { prefix, ...opts });

    assert.equal((await call("POST", "/auth/send-code", { body: { phone: "13800000000" } })).status, 200);
    const wrong = await call("POST", "/auth/verify-login", { body: { phone: "13800000000", code: "000000" } });
    assert.deepEqual([wrong.status, wrong.json.error], [400, "验证码错误"]);
    const login = await b.signIn("13800000000", prefix);
    assert.equal(typeof login.token, "string");
    assert.ok(Number.isInteger(login.user.id));
    assert.deepEqual([login.user.phone, login.user.quota], ["13800000000", 10]);
    assert.ok(login.api_llm_key && login.api_llm_base_url);
    const again = await b.signIn("13800000000", prefix);
    assert.equal(again.user.id, login.user.id);
    assert.notEqual(again.token, login.token);
    const token = login.token;

    // Devices are keyed by serial: registering again keeps the id and takes the new values.
    const device = (await call("POST", "/devices", { token, body: { device_name: "a", device_type: "linux", device_serial_no: "SN-1", client_version: "0.2.32" } })).json;
    assert.ok(Number.isInteger(device.id));
    assert.equal(typeof device.siri_key, "string");
    assert.deepEqual([device.wechat_bind, device.ws_connected], [false, false]);
    const renamed = (await call("POST", "/devices", { token, body: { device_name: "b", device_serial_no: "SN-1" } })).json;
    assert.deepEqual([renamed.id, renamed.device_name, renamed.siri_key], [device.id, "b", device.siri_key]);
    assert.equal((await call("GET", `/devices/${device.id + 1}`, { token })).status, 404);
    const ws = new WebSocket(`ws://127.0.0.1:${b.port}/ws/connect?user_id=${login.user.id}&device_id=${device.id}&token=${token}`);
    await new Promise((r) => ws.once("open", r));
    assert.equal((await call("GET", `/devices/${device.id}`, { token })).json.ws_connected, true);
    ws.close();

    assert.equal((await call("GET", "/pay/user-info", { token })).json.quota, 10);
    const models = (await call("GET", "/models", { token })).json.models;
    assert.equal(models.length, 2);
    for (const m of models) assert.deepEqual(Object.keys(m).sort(), ["description", "input_price", "model_id", "name", "output_price", "recommended"]);
    assert.equal((await call("GET", "/siri/command/shortcuts", { token })).json.data.shortcuts_url.length > 0, true);

    // Worker secrets: a blank label and no hours give neither back; hours give an expiry.
    const plain = (await call("POST", "/worker-connect-tokens", { token, body: { bridge_device_id: device.id, label: "  " } })).json;
    assert.deepEqual(Object.keys(plain).sort(), ["bridge_device_id", "id", "secret"]);
    const timed = (await call("POST", "/worker-connect-tokens", { token, body: { bridge_device_id: device.id, label: " w1 ", expires_in_hours: 2 } })).json;
    assert.equal(timed.label, "w1");
    assert.ok(Math.abs(Date.parse(timed.expires_at) - Date.now() - 2 * 3600e3) < 60e3);
    assert.notEqual(timed.id, plain.id);
    assert.equal((await call("POST", "/worker-connect-tokens", { token, body: { bridge_device_id: device.id + 1 } })).status, 400);

    // Payments: pending for two checks, then paid, and the balance grows once.
    const methods = (await call("GET", "/pay/methods", { token })).json.data;
    assert.deepEqual(methods.pay_methods.map((m) => m.type), ["alipay", "wxpay"]);
    assert.equal((await call("POST", "/pay/create", { token, body: { amount: 3, payment_method: "wxpay" } })).status, 400);
    assert.equal((await call("POST", "/pay/create", { token, body: { amount: 20, payment_method: "card" } })).status, 400);
    const order = (await call("POST", "/pay/create", { token, body: { amount: 20, payment_method: "alipay" } })).json;
    assert.ok(order.pay_url);
    const statuses = [];
    for (let i = 0; i < 4; i++) statuses.push((await call("GET", `/pay/status?trade_no=${order.trade_no}`, { token })).json.status);
    assert.deepEqual(statuses, ["pending", "pending", "success", "success"]);
    assert.equal((await call("GET", "/pay/user-info", { token })).json.quota, 30);
    assert.equal((await call("GET", "/pay/status?trade_no=T-none", { token })).status, 404);

    // Public-account login: the scene is confirmed at the third check and binds the account.
    assert.equal((await call("GET", "/wx/bind-status", { token })).json.is_bound, false);
    const scene = (await call("POST", "/wxmp/login/qrcode", { token })).json.data;
    assert.equal(scene.mode, "proxy");
    const checks = [];
    for (let i = 0; i < 3; i++) checks.push((await call("POST", "/wxmp/login/status", { body: { scene_id: scene.scene_id } })).json.data);
    assert.deepEqual(checks.slice(0, 2), [{ status: 0 }, { status: 0 }]);
    assert.equal(checks[2].status, 1);
    assert.equal(checks[2].user.id, login.user.id);
    const bound = (await call("GET", "/wx/bind-status", { token: checks[2].token })).json;
    assert.deepEqual([bound.is_bound, typeof bound.public_name, typeof bound.nickname], [true, "string", "string"]);
    assert.equal((await call("GET", `/devices/${device.id}`, { token })).json.wechat_bind, true);
    assert.equal((await call("POST", "/wx/unbind", { token })).json.success, true);
    assert.equal((await call("POST", "/wx/unbind", { token })).json.success, false);
    assert.equal((await call("POST", "/wxmp/login/status", { body: { scene_id: "scene-none" } })).status, 404);
  });
}

const BEARER_CALLS = [
  ["POST", "/devices"], ["GET", "/devices/1"], ["GET", "/pay/user-info"], ["GET", "/models"],
  ["GET", "/wx/bind-status"], ["POST", "/wxmp/login/qrcode"], ["POST", "/wx/unbind"],
  ["GET", "/siri/command/shortcuts"], ["POST", "/worker-connect-tokens"], ["GET", "/pay/methods"],
  ["POST", "/pay/create"], ["GET", "/pay/status?trade_no=T1"],
];

test("bearer calls need a live token; a revoke fails several at once", async () => {
  const b = await startBackend();
  for (const [method, route] of BEARER_CALLS) {
    for (const token of [undefined, "made-up"]) {
      const r = await b.call(method, route, { token });
      assert.equal(r.status, 401, `${method} ${route} with ${token}`);
    }
  }
  for (const route of ["/auth/send-code", "/auth/verify-login", "/wxmp/login/status"]) {
    assert.notEqual((await b.call("POST", route, { body: {} })).status, 401, route);
  }

  const { token } = await b.signIn();
  assert.equal((await b.call("GET", "/models", { token })).status, 200);
  assert.deepEqual((await b.control("revoke")).body, { revoked: 1 });
  const burst = await Promise.all(["/models", "/pay/user-info", "/wx/bind-status"].map((r) => b.call("GET", r, { token })));
  assert.deepEqual(burst.map((r) => r.status), [401, 401, 401]);
  assert.ok(burst.every((r) => typeof r.json.error === "string"));
  const fresh = await b.signIn();
  assert.equal((await b.call("GET", "/models", { token: fresh.token })).status, 200);
});

test("CORS answers the app's own origin only, failures included", async () => {
  const b = await startBackend();
  const preflight = (origin) =>
    fetch(`${b.base}/api/v1/models`, { method: "OPTIONS", headers: { Origin: origin, "Access-Control-Request-Method": "GET", "Access-Control-Request-Headers": "authorization" } });
  const ok = await preflight("app://localhost");
  assert.equal(ok.status, 204);
  assert.equal(ok.headers.get("access-control-allow-origin"), "app://localhost");
  assert.match(ok.headers.get("access-control-allow-headers"), /Authorization/);
  assert.match(ok.headers.get("access-control-allow-methods"), /POST/);
  const other = await preflight("http://evil.example");
  assert.equal(other.status, 403);
  assert.equal(other.headers.get("access-control-allow-origin"), null);

  const { token } = await b.signIn();
  const origin = { Origin: "app://localhost" };
  assert.equal((await b.call("GET", "/models", { token, headers: origin })).headers.get("access-control-allow-origin"), "app://localhost");
  assert.equal((await b.call("GET", "/models", { headers: origin })).headers.get("access-control-allow-origin"), "app://localhost", "401 readable");
  await b.control("fault", { path: "/models", shape: "empty" });
  assert.equal((await b.call("GET", "/models", { token, headers: origin })).headers.get("access-control-allow-origin"), "app://localhost", "fault readable");
  assert.equal((await b.call("GET", "/models", { token, headers: { Origin: "http://evil.example" } })).headers.get("access-control-allow-origin"), null);
});

test("failure shapes: status, content type and body of each", async () => {
  const b = await startBackend();
  const { token } = await b.signIn();
  const cases = [
    [{ shape: "padded-error" }, 400, /json/, '{"error":"  请求失败  "}'],
    [{ shape: "padded-error", status: 401, text: "登录已过期" }, 401, /json/, '{"error":"  登录已过期  "}'],
    [{ shape: "message-only", text: "余额不足" }, 400, /json/, '{"message":"余额不足"}'],
    [{ shape: "html" }, 502, /text\/html/, "\n<html><body><h1>502 Bad Gateway</h1></body></html>\n"],
    [{ shape: "empty" }, 500, null, ""],
    [{ shape: "empty-ok" }, 200, /application\/json/, ""],
    [{ shape: "empty-ok", status: 204 }, 204, /application\/json/, ""],
  ];
  for (const [rule, status, type, body] of cases) {
    await b.control("fault", { path: "/models", times: 1, ...rule });
    const r = await b.call("GET", "/models", { token });
    assert.deepEqual([r.status, r.text], [status, body], JSON.stringify(rule));
    if (type) assert.match(r.headers.get("content-type"), type);
    else assert.equal(r.headers.get("content-type"), null);
  }
  for (const status of [200, 401]) {
    await b.control("fault", { path: "/models", shape: "invalid-json", status, times: 1 });
    const r = await b.call("GET", "/models", { token });
    assert.equal(r.status, status);
    assert.match(r.headers.get("content-type"), /application\/json/);
    assert.ok(r.text.startsWith("{") && r.text.length > 200 && r.json === undefined);
  }
  assert.equal((await b.call("GET", "/models", { token })).status, 200, "times used up");

  // Rules match by method and path, stay without a count, and delay before answering.
  await b.control("fault", { method: "post", path: "/pay/create", shape: "message-only" });
  assert.equal((await b.call("GET", "/pay/methods", { token })).status, 200);
  for (let i = 0; i < 2; i++) assert.equal((await b.call("POST", "/pay/create", { token, body: {} })).json.message, "请求失败");
  await b.control("fault", { path: "/models", delay_ms: 300, times: 1 });
  const t0 = Date.now();
  assert.equal((await b.call("GET", "/models", { token })).status, 200);
  assert.ok(Date.now() - t0 >= 290);
  for (const bad of [{ shape: "teapot" }, { path: "models", shape: "empty" }, {}, { shape: "empty", status: 99 }, { delay_ms: -1 }, { shape: "empty", times: 0 }]) {
    assert.equal((await b.control("fault", bad)).status, 400, JSON.stringify(bad));
  }
  await b.control("reset");
  assert.equal((await b.call("POST", "/pay/create", { token: (await b.signIn()).token, body: {} })).json.error, "不支持的支付方式");
});

test("settings: the offered payment methods and the checks before an order is paid", async () => {
  const b = await startBackend();
  const { token } = await b.signIn();
  const methods = [{ type: "alipay", name: "支付宝", min_topup: "20" }];
  assert.deepEqual((await b.control("settings", { pay_methods: methods, pay_polls: 0 })).body.pay_methods, methods);
  assert.deepEqual((await b.call("GET", "/pay/methods", { token })).json.data.pay_methods, methods);
  const create = (amount, payment_method) => b.call("POST", "/pay/create", { token, body: { amount, payment_method } });
  assert.equal((await create(10, "alipay")).json.error, "最低充值金额为 ¥20");
  assert.equal((await create(50, "wxpay")).status, 400, "a method no longer offered");
  const order = (await create(20, "alipay")).json;
  assert.equal((await b.call("GET", `/pay/status?trade_no=${order.trade_no}`, { token })).json.paid, true);
  for (const bad of [{ pay_methods: {} }, { pay_methods: [{ name: "x" }] }, { pay_methods: [{ type: "a", min_topup: 5 }] }, { pay_polls: -1 }, { colour: 1 }]) {
    assert.equal((await b.control("settings", bad)).status, 400, JSON.stringify(bad));
  }
  await b.control("reset");
  assert.deepEqual((await b.call("GET", "/pay/methods", { token: (await b.signIn()).token })).json.data.pay_methods.map((m) => m.type), ["alipay", "wxpay"]);
});

test("every request is recorded with its headers and body; odd requests are refused", async () => {
  const b = await startBackend();
  const { token } = await b.signIn();
  await b.control("clear");
  await b.call("POST", "/worker-connect-tokens", { token, body: { bridge_device_id: 9 }, prefix: "/gateway/api/v1" });
  await b.call("GET", "/pay/status?trade_no=T1", { token });
  const [post, get] = await b.record("request");
  assert.deepEqual([post.method, post.path, post.headers.authorization, post.json], ["POST", "/gateway/api/v1/worker-connect-tokens", `Bearer ${token}`, { bridge_device_id: 9 }]);
  assert.equal(post.body, '{"bridge_device_id":9}');
  assert.deepEqual([get.method, get.path, get.body], ["GET", "/api/v1/pay/status?trade_no=T1", ""]);
  assert.ok(!b.output().includes(token), "token printed");

  const raw = (method, path, body, headers = {}) => fetch(`${b.base}${path}`, { method, body, headers }).then(async (r) => [r.status, r.headers.get("allow")]);
  assert.deepEqual(await raw("POST", "/api/v1/auth/send-code", "{nope", { "Content-Type": "application/json" }), [400, null]);
  assert.deepEqual(await raw("POST", "/api/v1/auth/send-code", "x".repeat((1 << 20) + 1)), [413, null]);
  assert.deepEqual(await raw("GET", "/api/v1/auth/send-code"), [405, "POST"]);
  assert.deepEqual(await raw("GET", "/api/v1/nothing"), [404, null]);
  assert.deepEqual(await raw("GET", "/api/v10/models"), [404, null]);
  // A web page cannot drive the control interface.
  assert.deepEqual(await raw("POST", "/standin/revoke", "{}", { Origin: "app://localhost" }), [403, null]);
  assert.deepEqual(await raw("POST", "/standin/nothing", "{}"), [404, null]);
  assert.equal((await b.call("GET", "/models", { token })).status, 200, "token survives refused control call");
});
