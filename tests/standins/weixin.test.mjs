// The Weixin sign-in stand-in as the channel commands meet it: a QR code, its status polled to
// "confirmed", and the replies its switches force.
import assert from "node:assert/strict";
import path from "node:path";
import { test } from "node:test";

import { control, records, sourceRoot, startProcess, tempDir } from "../support/standins.mjs";

async function startWeixin(env = {}) {
  const record = path.join(tempDir("standin-wx-"), "record.jsonl");
  const proc = await startProcess(path.join(sourceRoot, "standins", "weixin", "server.mjs"), ["--port", "0"], { WEIXIN_STANDIN_RECORD: record, ...env });
  const base = `http://127.0.0.1:${proc.port}`;
  const get = async (route) => {
    const res = await fetch(base + route, { signal: AbortSignal.timeout(1500) });
    return { status: res.status, type: res.headers.get("content-type"), text: await res.text() };
  };
  const qrcode = async () => JSON.parse((await get("/ilink/bot/get_bot_qrcode?bot_type=3")).text);
  const poll = async (code) => JSON.parse((await get(`/ilink/bot/get_qrcode_status?qrcode=${encodeURIComponent(code)}`)).text);
  const set = (changes) => control(proc.port, "/standin/switches", changes);
  return { ...proc, base, get, qrcode, poll, set, records: () => records(record) };
}

test("a code moves to confirmed after the set number of polls, with the bot account", async () => {
  const wx = await startWeixin({ WEIXIN_STANDIN_CONFIRM_AFTER: "3" });
  const qr = await wx.qrcode();
  assert.equal(qr.ret, 0);
  assert.match(qr.qrcode, /^qr-[0-9a-f]{16}$/);
  assert.equal(qr.qrcode_img_content, `https://standin.invalid/weixin/qr/${qr.qrcode}`);

  const statuses = [];
  for (let i = 0; i < 4; i++) statuses.push(await wx.poll(qr.qrcode));
  assert.deepEqual(statuses.map((s) => s.status), ["waiting", "scanned", "confirmed", "confirmed"]);
  const confirmed = statuses[2];
  assert.deepEqual(Object.keys(confirmed), ["ret", "status", "baseurl", "bot_token", "ilink_bot_id", "ilink_user_id"]);
  assert.equal(confirmed.baseurl, wx.base);
  assert.equal(confirmed.ilink_bot_id, "standin-bot-1@im.bot");
  assert.deepEqual(statuses[3], confirmed, "a confirmed code keeps its account");

  // A second sign-in is another bot of the same user.
  const other = await wx.qrcode();
  for (let i = 0; i < 2; i++) await wx.poll(other.qrcode);
  const second = await wx.poll(other.qrcode);
  assert.equal(second.ilink_bot_id, "standin-bot-2@im.bot");
  assert.equal(second.ilink_user_id, confirmed.ilink_user_id);
  assert.notEqual(second.bot_token, confirmed.bot_token);

  assert.deepEqual(await wx.poll("no-such-code"), { ret: 0, status: "expired" });
  assert.deepEqual(JSON.parse((await wx.get("/ilink/bot/get_bot_qrcode?bot_type=2")).text).ret, -1);
  assert.equal((await wx.get("/ilink/bot/other")).status, 404);
  assert.ok(!wx.output().includes(confirmed.bot_token), "bot token printed");
  assert.deepEqual(wx.records()[0].query, { bot_type: "3" });
});

test("a code id that needs percent-encoding is found only when it was encoded", async () => {
  const wx = await startWeixin({ WEIXIN_STANDIN_QRCODE_ID: "q+1 &x=/%", WEIXIN_STANDIN_CONFIRM_AFTER: "1" });
  const qr = await wx.qrcode();
  assert.equal(qr.qrcode, "q+1 &x=/%");
  assert.equal((await wx.poll(qr.qrcode)).status, "confirmed");
  const raw = JSON.parse((await wx.get("/ilink/bot/get_qrcode_status?qrcode=q+1%20&x=/%25")).text);
  assert.equal(raw.status, "expired");
  const statusRecords = wx.records().filter((r) => r.path === "/ilink/bot/get_qrcode_status");
  assert.deepEqual(statusRecords.map((r) => r.query.qrcode), ["q+1 &x=/%", "q 1 "]);
  assert.equal(statusRecords[0].url, "/ilink/bot/get_qrcode_status?qrcode=q%2B1%20%26x%3D%2F%25");
});

test("reply switches of both requests", async () => {
  const wx = await startWeixin();
  const routes = [["QR", "/ilink/bot/get_bot_qrcode?bot_type=3"], ["STATUS", "/ilink/bot/get_qrcode_status?qrcode=x"]];
  for (const [prefix, route] of routes) {
    await wx.set({ [`${prefix}_REPLY`]: "http500" });
    const failed = await wx.get(route);
    assert.deepEqual([failed.status, failed.type, JSON.parse(failed.text).ret], [500, "application/json", -1], route);

    await wx.set({ [`${prefix}_REPLY`]: "http502" });
    const page = await wx.get(route);
    assert.deepEqual([page.status, page.type], [502, "text/html"], route);
    assert.throws(() => JSON.parse(page.text));

    await wx.set({ [`${prefix}_REPLY`]: "silent" });
    await assert.rejects(wx.get(route), { name: "TimeoutError" }, route);
    await wx.set({ [`${prefix}_REPLY`]: null });
  }

  // `ret` goes out exactly as written; a switch that is not JSON leaves 0.
  for (const [value, want] of [["1", '"ret":1,'], ['"0"', '"ret":"0",'], ["0.0", '"ret":0.0,'], ["nope", '"ret":0,']]) {
    await wx.set({ QR_RET: value, STATUS_RET: value });
    assert.ok((await wx.get(routes[0][1])).text.startsWith(`{${want}"qrcode":`), value);
    assert.ok((await wx.get(routes[1][1])).text.startsWith(`{${want}"status":`), value);
  }
  await wx.set({ QR_RET: null, QR_CONTENT: "abc" });
  assert.equal((await wx.qrcode()).qrcode_img_content, "abc");
  await wx.set({ QR_BODY: '{"ret":0,"qrcode":"q","qrcode_img_content":""}' });
  assert.deepEqual(await wx.qrcode(), { ret: 0, qrcode: "q", qrcode_img_content: "" });
});

test("account switches and the control state", async () => {
  const wx = await startWeixin({ WEIXIN_STANDIN_BOT_ID: "b1@im.bot", WEIXIN_STANDIN_CONFIRM_AFTER: "1" });
  await wx.set({ BOT_TOKEN: "s3cr3t", USER_ID: "u1", BASEURL: "http://x" });
  const qr = await wx.qrcode();
  assert.deepEqual(await wx.poll(qr.qrcode), { ret: 0, status: "confirmed", baseurl: "http://x", bot_token: "s3cr3t", ilink_bot_id: "b1@im.bot", ilink_user_id: "u1" });
  const state = (await control(wx.port, "/standin/state")).body;
  assert.equal(state.pid, wx.child.pid);
  assert.deepEqual(state.codes.map((c) => [c.qrcode, c.polls]), [[qr.qrcode, 1]]);
  assert.equal(state.switches.BOT_ID, "b1@im.bot");
  assert.equal((await wx.set({ BOT_NAME: "x" })).status, 400);
});
