// The Feishu open-platform stand-in as the connection test meets it: the token request with its
// codes, forced codes and bodies, charsets and a late answer.
import assert from "node:assert/strict";
import path from "node:path";
import { test } from "node:test";

import { control, records, sourceRoot, startProcess, tempDir } from "../support/standins.mjs";

const TOKEN_PATH = "/open-apis/auth/v3/tenant_access_token/internal";

async function startFeishu(env = {}) {
  const record = path.join(tempDir("standin-fs-"), "record.jsonl");
  const proc = await startProcess(path.join(sourceRoot, "standins", "feishu", "server.mjs"), ["--port", "0"], { FEISHU_STANDIN_RECORD: record, ...env });
  // Answers the raw bytes, so that a test decodes them by the charset it was told.
  const ask = async (body, { route = TOKEN_PATH, timeoutMs = 1500 } = {}) => {
    const res = await fetch(`http://127.0.0.1:${proc.port}${route}`, {
      method: "POST", headers: { "content-type": "application/json" },
      body: typeof body === "string" ? body : JSON.stringify(body), signal: AbortSignal.timeout(timeoutMs),
    });
    return { status: res.status, type: res.headers.get("content-type"), bytes: Buffer.from(await res.arrayBuffer()) };
  };
  const askJson = async (body) => JSON.parse((await ask(body)).bytes.toString("utf8"));
  const set = (changes) => control(proc.port, "/standin/switches", changes);
  return { ...proc, ask, askJson, set, records: () => records(record) };
}

const GOOD = { app_id: "cli_standin", app_secret: "standin-app-secret" };

test("credentials decide the code, and the request body is recorded as sent", async () => {
  const fs = await startFeishu();
  const cases = [
    [GOOD, 0, "ok"],
    [{ ...GOOD, app_id: "cli_other" }, 10003, "invalid param: app_id"],
    [{ ...GOOD, app_secret: "wrong" }, 10004, "invalid param: app_secret"],
    [{ app_secret: "x" }, 10003, "invalid param: app_id"],
    ["{not json", 9499, "Bad Request: body is not JSON"],
  ];
  for (const [body, code, msg] of cases) {
    const reply = await fs.askJson(body);
    assert.deepEqual([reply.code, reply.msg], [code, msg], JSON.stringify(body));
    assert.equal("tenant_access_token" in reply, code === 0);
  }
  const ok = await fs.askJson(GOOD);
  assert.deepEqual(Object.keys(ok), ["code", "msg", "tenant_access_token", "expire", "tenant_name"]);
  assert.equal(ok.tenant_name, "飞书测试租户");

  const rec = fs.records()[0];
  assert.equal(rec.body, JSON.stringify(GOOD));
  assert.deepEqual(rec.json, GOOD);
  assert.equal(rec.contentType, "application/json");
  assert.ok(!fs.output().includes("standin-app-secret"), "secret printed");
  assert.equal((await fs.ask(GOOD, { route: "/open-apis/other" })).status, 404);
});

test("forced codes, messages, bodies and statuses", async () => {
  const fs = await startFeishu({ FEISHU_STANDIN_APP_ID: "cli_1", FEISHU_STANDIN_APP_SECRET: "s1" });
  const good = { app_id: "cli_1", app_secret: "s1" };
  const cases = [
    [{ CODE: "1", MSG: "missing" }, '{"code":1}'],
    [{ CODE: "1", MSG: "quota" }, '{"code":1,"msg":"quota"}'],
    [{ CODE: "1" }, '{"code":1,"msg":"stand-in forced error"}'],
    [{ CODE: '"0"' }, '{"code":"0","msg":"stand-in forced error"}'],
    [{ CODE: "missing" }, '{"msg":"ok","tenant_access_token":'],
    [{ CODE: "0.0" }, '{"code":0.0,"msg":"ok","tenant_access_token":'],
    [{ CODE: "10004" }, '{"code":10004,"msg":"invalid param: app_secret"}'],
    [{ BODY: "<html>not json</html>" }, "<html>not json</html>"],
  ];
  for (const [changes, start] of cases) {
    await fs.set({ CODE: null, MSG: null, BODY: null, ...changes });
    const text = (await fs.ask(good)).bytes.toString("utf8");
    assert.ok(text.startsWith(start), `${JSON.stringify(changes)}: ${text}`);
  }
  await fs.set({ CODE: null, BODY: null, STATUS: "500" });
  const failed = await fs.ask(good);
  assert.equal(failed.status, 500);
  assert.equal(JSON.parse(failed.bytes).code, 0, "a 500 may still carry code 0");
  await fs.set({ STATUS: "9" });
  assert.equal((await fs.ask(good)).status, 200, "a status out of range is ignored");
});

test("charsets of the reply", async () => {
  const fs = await startFeishu();
  const cases = [
    ["", "application/json; charset=utf-8", "utf-8", "飞书测试租户"],
    ["none", "application/json", "utf-8", "飞书测试租户"],
    ["gbk", "application/json; charset=gbk", "gbk", "飞书测试租户"],
    ["iso-8859-1", "application/json; charset=iso-8859-1", "latin1", "Café"],
  ];
  for (const [charset, type, decoding, name] of cases) {
    await fs.set({ CHARSET: charset, TENANT_NAME: name });
    const reply = await fs.ask(GOOD);
    assert.equal(reply.type, type);
    assert.equal(JSON.parse(new TextDecoder(decoding).decode(reply.bytes)).tenant_name, name, charset);
  }
  // The GBK reply is really GBK: two bytes a character, not UTF-8's three.
  await fs.set({ CHARSET: "gbk", TENANT_NAME: "飞书" });
  const gbk = (await fs.ask(GOOD)).bytes;
  assert.ok(gbk.includes(Buffer.from([0xb7, 0xc9, 0xca, 0xe9])));
  assert.throws(() => new TextDecoder("utf-8", { fatal: true }).decode(gbk));
});

test("a delay holds the answer back", async () => {
  const fs = await startFeishu({ FEISHU_STANDIN_DELAY_MS: "600" });
  await assert.rejects(fs.ask(GOOD, { timeoutMs: 300 }), { name: "TimeoutError" });
  const started = Date.now();
  assert.equal((await fs.ask(GOOD)).status, 200);
  assert.ok(Date.now() - started >= 550);
  assert.equal((await control(fs.port, "/standin/state")).body.requests, 2);
});
