// The stand-in's gateway methods in memory: chat scripts, sessions, approvals, skills, config.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { test } from 'node:test';

import { createMethods } from '../../standins/gateway/lib/methods.mjs';

// Removed when the test process ends.
const madeDirs = [];
process.on('exit', () => {
  for (const dir of madeDirs) fs.rmSync(dir, { recursive: true, force: true });
});

function setup(env = {}) {
  const events = [];
  const records = [];
  const stateDir = fs.mkdtempSync(path.join(os.tmpdir(), 'standin-methods-'));
  madeDirs.push(stateDir);
  const ctx = { env, stateDir, record: (e) => records.push(e), broadcast: (event, payload) => events.push({ event, payload }) };
  const closed = [];
  const conn = { id: 1, deviceId: 'dev', send() {}, close: (code, reason) => closed.push([code, reason]) };
  return { m: createMethods(ctx), events, records, conn, closed, stateDir };
}
const settle = () => new Promise((r) => setTimeout(r, 150));
const chatStates = (events, runId) => events.filter((e) => e.event === 'chat' && e.payload.runId === runId).map((e) => e.payload.state);

test('chat runs follow their script and end in one closing state', async () => {
  const cases = [
    ['hello', {}, ['delta', 'delta', 'delta', 'delta', 'final']],
    ['/error', {}, ['delta', 'delta', 'delta', 'delta', 'error']],
    ['/abort', {}, ['delta', 'delta', 'delta', 'delta', 'aborted']],
    ['/silent', {}, []],
    ['hello', { OPENCLAW_STANDIN_CHAT_SCRIPT: 'error' }, ['delta', 'delta', 'delta', 'delta', 'error']],
  ];
  for (const [message, env, want] of cases) {
    const { m, events, conn } = setup(env);
    const ack = await m['chat.send']({ sessionKey: 'agent:main:main', message, deliver: false, idempotencyKey: 'r1' }, conn);
    assert.deepEqual(ack, { runId: 'r1', status: 'started' });
    assert.equal(events.length, 0, 'events follow the acknowledgement');
    await settle();
    assert.deepEqual(chatStates(events, 'r1'), want, message);
  }
});

test('a close mid-run, a burst and an abort', async () => {
  const { m, events, conn, closed } = setup();
  await m['chat.send']({ sessionKey: 's', message: '/close', idempotencyKey: 'c' }, conn);
  await settle();
  assert.deepEqual(chatStates(events, 'c'), ['delta']);
  assert.equal(closed.length, 1);

  await m['chat.send']({ sessionKey: 's', message: '/push bench.event 1000', idempotencyKey: 'p' }, conn);
  await settle();
  const burst = events.filter((e) => e.event === 'bench.event').map((e) => e.payload.seq);
  assert.deepEqual(burst, [...Array(1000).keys()]);

  const slow = setup({ OPENCLAW_STANDIN_CHAT_GAP_MS: '20' });
  await slow.m['chat.send']({ sessionKey: 's', message: 'x', idempotencyKey: 'a' }, slow.conn);
  assert.deepEqual(await slow.m['chat.abort']({ sessionKey: 's', runId: 'a' }), { ok: true, aborted: true, runIds: ['a'] });
  await new Promise((r) => setTimeout(r, 150));
  assert.deepEqual(chatStates(slow.events, 'a'), ['aborted']);
});

test('sessions keep their transcript and patches', async () => {
  const { m, conn } = setup();
  await m['chat.send']({ sessionKey: 'agent:main:main', message: 'hi', idempotencyKey: 'r' }, conn);
  await settle();
  const history = await m['chat.history']({ sessionKey: 'agent:main:main', limit: 1 });
  assert.equal(history.messages.length, 1);
  assert.equal(history.messages[0].role, 'assistant');
  const created = await m['sessions.create']({ key: 'agent:main:new', label: 'Work' });
  assert.equal(created.entry.label, 'Work');
  await assert.rejects(m['sessions.create']({ key: 'agent:main:new' }), { code: 'INVALID_REQUEST' });
  const patched = await m['sessions.patch']({ key: 'agent:main:new', execHost: 'node', execNode: 'n1', model: 'p/m' });
  assert.equal(patched.entry.execNode, 'n1');
  const cleared = await m['sessions.patch']({ key: 'agent:main:new', execNode: null });
  assert.equal(cleared.entry.execNode, undefined);
  const list = await m['sessions.list']({ limit: 50, includeDerivedTitles: true, includeLastMessage: true });
  assert.equal(list.count, 2);
  assert.equal((await m['sessions.reset']({ key: 'agent:main:main', reason: 'reset' })).ok, true);
  assert.equal((await m['chat.history']({ sessionKey: 'agent:main:main', limit: 10 })).messages.length, 0);
  assert.equal((await m['sessions.delete']({ key: 'agent:main:new', deleteTranscript: true })).deleted, true);
});

test('approvals resolve once and name the not-found phrases', async () => {
  const { m, events } = setup();
  const exec = (await m['standin.requestApproval']({})).id;
  const plugin = (await m['standin.requestApproval']({ plugin: true })).id;
  assert.ok(plugin.startsWith('plugin:'));
  assert.equal(events.filter((e) => e.event === 'exec.approval.requested').length, 1);
  assert.equal((await m['exec.approval.resolve']({ id: exec, decision: 'allow-once' })).ok, true);
  await assert.rejects(m['exec.approval.resolve']({ id: exec, decision: 'deny' }), { message: 'unknown or expired approval id' });
  await assert.rejects(m['plugin.approval.resolve']({ id: 'plugin:x', decision: 'deny' }), { message: 'approval expired or not found' });
  assert.equal((await m['plugin.approval.resolve']({ id: plugin, decision: 'deny' })).ok, true);
});

test('skills, nodes and the config with its hash', async () => {
  const { m, stateDir } = setup({ OPENCLAW_STANDIN_NODES: '[{"nodeId":"n1"}]' });
  const report = await m['skills.status']({});
  assert.deepEqual(Object.keys(report), ['workspaceDir', 'managedSkillsDir', 'skills']);
  assert.deepEqual([report.workspaceDir, report.managedSkillsDir], [path.join(stateDir, 'workspace'), path.join(stateDir, 'skills')]);
  fs.writeFileSync(path.join(stateDir, '.openclaw.json'), '{"agents":{"defaults":{"workspace":"/w/ws"}}}');
  assert.equal((await m['skills.status']({})).workspaceDir, '/w/ws');
  await m['skills.update']({ skillKey: 'weather', enabled: false });
  assert.equal((await m['skills.status']({})).skills.find((s) => s.skillKey === 'weather').disabled, true);
  // Installed skills are listed after the bundled ones, read anew each time; a folder without
  // SKILL.md is not a skill.
  const shared = path.join(stateDir, 'skills', 'my-skill');
  fs.mkdirSync(shared, { recursive: true });
  fs.writeFileSync(path.join(shared, 'SKILL.md'), '---\nname: mine\ndescription: Mine to use\n---\n');
  fs.mkdirSync(path.join(stateDir, 'skills', 'empty'));
  const listed = (await m['skills.status']({})).skills;
  assert.deepEqual(listed.map((s) => s.skillKey), ['weather', 'github', 'notes', 'mine']);
  assert.deepEqual([listed[3].description, listed[3].source, listed[3].bundled], ['Mine to use', 'openclaw-managed', false]);
  await m['skills.update']({ skillKey: 'mine', enabled: false });
  assert.equal((await m['skills.status']({})).skills.find((s) => s.skillKey === 'mine').disabled, true);
  assert.deepEqual((await m['node.list']({})).nodes, [{ nodeId: 'n1' }]);

  fs.writeFileSync(path.join(stateDir, '.openclaw.json'), '{"a":1}');
  const snap = await m['config.get']({});
  assert.deepEqual(snap.config, { a: 1 });
  await assert.rejects(m['config.set']({ raw: '{}', baseHash: 'stale' }), { code: 'INVALID_REQUEST' });
  const saved = await m['config.set']({ raw: '{"a":2}', baseHash: snap.hash });
  assert.notEqual(saved.hash, snap.hash);
  assert.equal((await m['config.get']({})).hash, saved.hash);
});

test('fault switches: dropped methods never answer, delays hold the answer', async () => {
  const { m } = setup({ OPENCLAW_STANDIN_DROP_METHODS: 'node.list', OPENCLAW_STANDIN_METHOD_DELAY_MS: '50' });
  const dropped = await Promise.race([m['node.list']({}), new Promise((r) => setTimeout(() => r('unanswered'), 120))]);
  assert.equal(dropped, 'unanswered');
  const started = Date.now();
  await m['skills.status']({});
  assert.ok(Date.now() - started >= 45);
});
