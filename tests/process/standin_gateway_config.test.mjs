// The gateway stand-in's configuration as the security and channel commands meet it: "config.get"
// with its hash, "config.set" guarded by the base hash, the fault switches, and the start report.
import assert from "node:assert/strict";
import crypto from "node:crypto";
import fs from "node:fs";
import path from "node:path";
import { test } from "node:test";

import { connectOperator, control, startGateway } from "../support/standins.mjs";

const sha256 = (text) => crypto.createHash("sha256").update(text).digest("hex");
const CONFIG = '{\n  "gateway": {\n    "auth": {\n      "token": "t0ken"\n    }\n  },\n  "tools": {}\n}';

test("config.set takes the whole text against the hash that config.get gave", async () => {
  const g = await startGateway({}, { config: CONFIG });
  const file = path.join(g.stateDir, ".openclaw.json");
  const op = await connectOperator(g.port);

  const snap = (await op.request("config.get", {})).payload;
  assert.equal(snap.hash, sha256(CONFIG));
  assert.equal(snap.path, file);
  assert.deepEqual(snap.config, JSON.parse(CONFIG));

  const raw = '{\n  "tools": {\n    "exec": {\n      "host": "gateway"\n    }\n  }\n}';
  const refusals = [
    [{ raw, baseHash: sha256("other") }, /config changed since last load/],
    [{ raw }, /config changed since last load/],
    [{ raw: "{not json", baseHash: snap.hash }, /invalid config/],
    [{ baseHash: snap.hash }, /raw required/],
  ];
  for (const [params, message] of refusals) {
    const res = await op.request("config.set", params);
    assert.equal(res.ok, false);
    assert.match(res.error.message, message);
  }
  assert.equal(fs.readFileSync(file, "utf8"), CONFIG, "a refused set leaves the file");

  const saved = await op.request("config.set", { raw, baseHash: snap.hash });
  assert.deepEqual(saved.payload, { ok: true, path: file, hash: sha256(raw) });
  assert.equal(fs.readFileSync(file, "utf8"), raw);
  assert.equal(fs.statSync(file).mode & 0o777, 0o600);
  assert.equal((await op.request("config.get", {})).payload.hash, sha256(raw));
  assert.equal((await op.request("config.set", { raw, baseHash: snap.hash })).ok, false, "the old hash is stale now");
  const sets = g.records().filter((r) => r.method === "config.set").map((r) => r.params.raw);
  assert.equal(sets.at(-1), raw);
  assert.ok(fs.readdirSync(g.stateDir).every((f) => !f.endsWith(".tmp")));
  op.ws.close();
});

test("config and session switches", async () => {
  const g = await startGateway({}, { config: CONFIG });
  const op = await connectOperator(g.port);
  const set = (changes) => control(g.port, "/standin/switches", changes);

  const shapes = [
    ["no-config", (p) => assert.ok(!("config" in p) && p.hash === sha256(CONFIG))],
    ["no-hash", (p) => assert.ok(!("hash" in p) && "config" in p)],
    ["", (p) => assert.ok("hash" in p && "config" in p)],
  ];
  for (const [value, check] of shapes) {
    await set({ CONFIG_GET: value });
    check((await op.request("config.get", {})).payload);
  }
  await set({ CONFIG_GET: "stale-hash" });
  const stale = (await op.request("config.get", {})).payload;
  const refused = await op.request("config.set", { raw: "{}", baseHash: stale.hash });
  assert.match(refused.error.message, /config changed since last load/);

  // Counting starts again whenever the switch is set.
  await set({ CONFIG_GET: null, CONFIG_GET_FAIL_FROM: "2" });
  const answers = [];
  for (let i = 0; i < 3; i++) answers.push((await op.request("config.get", {})).ok);
  assert.deepEqual(answers, [true, false, false]);
  await set({ CONFIG_GET_FAIL_FROM: "3" });
  assert.equal((await op.request("config.get", {})).ok, true);

  await set({ FAIL_METHODS: "sessions.patch, skills.status" });
  const patch = { key: "agent:main:main", execSecurity: "allowlist", execAsk: "on-miss" };
  const failed = await op.request("sessions.patch", patch);
  assert.deepEqual(failed.error, { code: "UNAVAILABLE", message: "sessions.patch failed (stand-in switch)" });
  assert.deepEqual(g.records().filter((r) => r.method === "sessions.patch").at(-1).params, patch);
  await set({ FAIL_METHODS: null });
  assert.equal((await op.request("sessions.patch", patch)).payload.entry.execSecurity, "allowlist");
  op.ws.close();
});

test("each start reports its pid and the channel entries of its configuration, secrets masked", async () => {
  const config = {
    channels: { feishu: { appId: "cli_1", appSecret: "s3cr3t-app", enabled: true }, "openclaw-weixin": { accounts: {}, enabled: true } },
    plugins: { entries: { "openclaw-weixin": { enabled: true } } },
  };
  const cases = [
    [JSON.stringify(config), { weixinPlugin: { enabled: true }, channels: { ...config.channels, feishu: { ...config.channels.feishu, appSecret: "***" } } }],
    [undefined, { weixinPlugin: null, channels: null, configError: "missing" }],
    ["{not json", { weixinPlugin: null, channels: null }],
    ['{"plugins": {"entries": []}, "channels": 3}', { weixinPlugin: null, channels: 3 }],
  ];
  for (const [text, want] of cases) {
    const g = await startGateway({}, { config: text });
    const start = g.records().find((r) => r.kind === "start");
    assert.equal(start.pid, g.child.pid);
    for (const [key, value] of Object.entries(want)) assert.deepEqual(start[key], value, `${key} of ${text}`);
    if (text === "{not json") assert.match(start.configError, /^not JSON/);
    const { ts, kind, ...reported } = start;
    assert.deepEqual((await control(g.port, "/standin/state")).body.started, reported);
    assert.ok(!g.output().includes("s3cr3t"), "secret printed");
    assert.equal(fs.statSync(g.record).mode & 0o777, 0o600, "the record holds tokens");
  }
  const g = await startGateway({}, { config: JSON.stringify(config) });
  assert.match(g.output(), /config: plugin openclaw-weixin enabled=true, channels \[feishu, openclaw-weixin\]/);
});
