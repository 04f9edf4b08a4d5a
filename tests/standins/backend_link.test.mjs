// The stand-in's WebSocket link as the app's link client sees it, driven through the control
// interface: the record, pings, pushed messages, closes and handshake modes.
import assert from "node:assert/strict";
import net from "node:net";
import { test } from "node:test";
import { waitFor } from "../support/standins.mjs";
import { startBackend, WebSocket } from "./backend.mjs";

// Opens a link and collects what arrives on it.
function open(b, query = "user_id=1&device_id=2&token=tk") {
  const ws = new WebSocket(`ws://127.0.0.1:${b.port}/ws/connect?${query}`);
  const got = [];
  ws.on("message", (data, binary) => got.push(binary ? { binary: Buffer.from(data).toString("base64") } : { text: data.toString() }));
  const closed = new Promise((resolve) => ws.on("close", (code, reason) => resolve({ code, reason: reason.toString() })));
  const failed = new Promise((resolve) => {
    ws.on("unexpected-response", (_req, res) => resolve({ status: res.statusCode }));
    ws.on("error", (err) => resolve({ error: err.message }));
  });
  return { ws, got, closed, failed, opened: new Promise((r) => ws.once("open", r)) };
}

const pongWithin = (ws, ms) =>
  new Promise((resolve) => {
    const t = setTimeout(() => resolve(false), ms);
    ws.once("pong", () => {
      clearTimeout(t);
      resolve(true);
    });
    ws.ping();
  });

test("the record holds the connect query, every frame, pings and the close", async () => {
  const b = await startBackend();
  const l = open(b, "user_id=1&device_id=2&token=a%2Bb%20c");
  await l.opened;
  assert.equal(await pongWithin(l.ws, 2000), true, "ping answered");
  l.ws.send(JSON.stringify({ type: "wx_reply", message_id: 7, result: "ok" }));
  l.ws.send("not json {");
  l.ws.send(Buffer.from([1, 2, 3]));
  l.ws.close(1000, "done");
  await waitFor(async () => (await b.record("close")).length === 1);

  const [connect] = await b.record("connect");
  assert.deepEqual(
    { path: connect.path, raw: connect.query_raw, query: connect.query, outcome: connect.outcome },
    { path: "/ws/connect", raw: "user_id=1&device_id=2&token=a%2Bb%20c", query: { user_id: "1", device_id: "2", token: "a+b c" }, outcome: "accept" },
  );
  const rest = (await b.record("ping,frame,close")).map(({ seq, ts, link, ...e }) => e);
  assert.deepEqual(rest, [
    { kind: "ping", data: "" },
    { kind: "frame", text: '{"type":"wx_reply","message_id":7,"result":"ok"}', json: { type: "wx_reply", message_id: 7, result: "ok" } },
    { kind: "frame", text: "not json {" },
    { kind: "frame", binary: "AQID" },
    { kind: "close", code: 1000, reason: "done" },
  ]);
  assert.ok(!b.output().includes("a+b c") && !b.output().includes("a%2Bb"), "token printed");

  await b.control("clear");
  assert.deepEqual(await b.record(), []);
});

test("pushed messages reach every open link as they were given", async () => {
  const b = await startBackend();
  const links = [open(b), open(b, "user_id=1&device_id=3&token=tk")];
  await Promise.all(links.map((l) => l.opened));
  const pushes = [
    [{ message: { type: "wx_command", command: "打开日历", message_id: 7 } }, { text: '{"type":"wx_command","command":"打开日历","message_id":7}' }],
    [{ message: { type: "siri_command", command: "hi" } }, { text: '{"type":"siri_command","command":"hi"}' }],
    [{ message: { type: "worker_node_hello", source_device_id: "42", payload: { worker: null } } }, { text: '{"type":"worker_node_hello","source_device_id":"42","payload":{"worker":null}}' }],
    [{ message: { type: "device_status", device_id: 42, status: "offline" } }, { text: '{"type":"device_status","device_id":42,"status":"offline"}' }],
    [{ message: [1, 2] }, { text: "[1,2]" }],
    [{ text: "}{ junk" }, { text: "}{ junk" }],
    [{ binary: "AQID" }, { binary: "AQID" }],
  ];
  for (const [push] of pushes) assert.deepEqual((await b.control("push", push)).body, { sent: 2 });
  await waitFor(() => links.every((l) => l.got.length === pushes.length));
  for (const l of links) assert.deepEqual(l.got, pushes.map(([, want]) => want));

  const [connect] = await b.record("connect");
  assert.deepEqual((await b.control("push", { link: connect.link, text: "one" })).body, { sent: 1 });
  assert.equal((await b.control("push", {})).status, 400);
});

test("closing a link: a close frame with its code, or the connection dropped", async () => {
  const b = await startBackend();
  for (const [close, want] of [
    [{ code: 4000, reason: "bye" }, { code: 4000, reason: "bye" }],
    [{}, { code: 1000, reason: "" }],
    [{ terminate: true }, { code: 1006, reason: "" }],
  ]) {
    const l = open(b);
    await l.opened;
    assert.equal((await b.control("close", close)).body.closed, 1);
    assert.deepEqual(await l.closed, want);
  }
  assert.equal((await b.control("close", { code: 1005 })).status, 400);
});

test("handshakes refused, held without an answer, or on another path", async () => {
  const b = await startBackend();
  const statusOf = async (query, path = "/ws/connect") => {
    const ws = new WebSocket(`ws://127.0.0.1:${b.port}${path}?${query}`);
    return new Promise((resolve) => {
      ws.on("unexpected-response", (_req, res) => resolve(res.statusCode));
      ws.on("open", () => {
        ws.close();
        resolve("open");
      });
      ws.on("error", () => {});
    });
  };
  assert.equal(await statusOf("a=1", "/ws/other"), 404);
  assert.deepEqual((await b.control("handshake", { mode: "refuse" })).body, { handshake: "refuse", status: 403 });
  assert.equal(await statusOf("a=2"), 403);
  await b.control("handshake", { mode: "refuse", status: 401 });
  assert.equal(await statusOf("a=3"), 401);
  assert.equal((await b.control("handshake", { mode: "sometimes" })).status, 400);

  // Held: the upgrade request is read and never answered, the TCP connection stays up.
  await b.control("handshake", { mode: "hang" });
  const sock = net.connect(b.port, "127.0.0.1");
  let bytes = 0;
  sock.on("data", (d) => (bytes += d.length));
  const ended = new Promise((r) => sock.on("close", r));
  sock.write(`GET /ws/connect?a=4 HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: ${Buffer.alloc(16).toString("base64")}\r\nSec-WebSocket-Version: 13\r\n\r\n`);
  await waitFor(async () => (await b.record("connect")).some((e) => e.query.a === "4"));
  await new Promise((r) => setTimeout(r, 300));
  assert.equal(bytes, 0);
  assert.equal(sock.destroyed, false);
  assert.deepEqual((await b.control("close")).body, { closed: 0, dropped: 1 });
  await ended;

  await b.control("handshake", { mode: "accept" });
  assert.equal(await statusOf("a=5"), "open");
  const outcomes = (await b.record("connect")).map((e) => [e.query.a, e.outcome]);
  assert.deepEqual(outcomes, [["1", "not-found"], ["2", "refuse"], ["3", "refuse"], ["4", "hang"], ["5", "accept"]]);
});

test("a silent stand-in leaves pings unanswered but still records them", async () => {
  const b = await startBackend();
  const l = open(b);
  await l.opened;
  await b.control("silent", { on: true });
  assert.equal(await pongWithin(l.ws, 400), false);
  assert.equal((await b.record("ping")).length, 1);
  await b.control("silent", { on: false });
  assert.equal(await pongWithin(l.ws, 2000), true);
  assert.equal((await b.control("silent", { on: "yes" })).status, 400);
});

test("the fake worker answers each worker_node_invoke on its link with the chosen payload", async () => {
  const b = await startBackend();
  const [l, other] = [open(b), open(b, "user_id=1&device_id=3&token=tk")];
  await Promise.all([l.opened, other.opened]);
  const invoke = (id) => JSON.stringify({ payload: { id, command: "system.run" }, target_device_id: 42, type: "worker_node_invoke" });

  l.ws.send(invoke("before"));
  const payload = { id: "r1", ok: true, payload: { stdout: "hi\n" }, nodeId: "n" };
  assert.deepEqual((await b.control("worker", { payload })).body, { worker: { payload } });
  l.ws.send(JSON.stringify({ type: "worker_node_hello", source_device_id: 42, payload: { worker: {} } }));
  l.ws.send(invoke("r1"));
  await waitFor(() => l.got.length === 1);
  assert.deepEqual(JSON.parse(l.got[0].text), { type: "worker_node_invoke_result", source_device_id: 42, payload });

  for (const bad of [{ payload: [1] }, { payload: "x" }, {}]) assert.equal((await b.control("worker", bad)).status, 400, JSON.stringify(bad));
  await b.control("reset");
  l.ws.send(invoke("after"));
  await waitFor(async () => (await b.record("frame")).length === 1);
  assert.deepEqual([l.got.length, other.got.length], [1, 0], "answered only while set, only on the asking link");
});
