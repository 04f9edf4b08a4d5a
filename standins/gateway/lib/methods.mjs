// Gateway methods of the stand-in. The server (server.mjs) owns the link and the handshake;
// this module answers requests of connected operator clients.
//
// createMethods(ctx) -> { [method]: async (params, conn) => payload }
//   ctx:  { env, stateDir, record(entry), broadcast(event, payload) }
//   conn: { id, clientId, role, deviceId, send(frame), close(code, reason) }
//   A handler throws { code, message } to answer with an error; a promise that never
//   settles leaves the request unanswered.
//
// Switches (environment):
//   OPENCLAW_STANDIN_METHOD_DELAY_MS pause before every answer
//   OPENCLAW_STANDIN_DROP_METHODS    comma list of methods that are never answered
//   OPENCLAW_STANDIN_NODES           JSON list returned by "node.list" before the connected nodes
// These can also change while the stand-in runs (ctx.switch, the control interface):
//   OPENCLAW_STANDIN_CONFIG_GET      no-config | no-hash | stale-hash  ("config.get" answers
//                                    without `config`, without `hash`, or with a hash that
//                                    "config.set" refuses as stale)
//   OPENCLAW_STANDIN_CONFIG_GET_FAIL_FROM=N  the Nth "config.get" since the switch took effect
//                                    and every later one fail
//   OPENCLAW_STANDIN_FAIL_METHODS    comma list of methods answered with an error
//   OPENCLAW_STANDIN_CHAT_SCRIPT     default | error | abort | silent | close  (how chat runs end)
//   OPENCLAW_STANDIN_CHAT_DELTAS     reply words streamed as deltas, "|"-separated
//   OPENCLAW_STANDIN_CHAT_GAP_MS     pause between the events of a run (default 0)
//   OPENCLAW_STANDIN_APPROVAL_TTL_MS how long an asked approval lasts (default 120000)
// The server records every request; a chat message can pick its own script: "/error", "/abort", "/silent", "/close",
// "/approval" (asks for an exec approval; "/approval plugin" and
// "/approval plugin-bare" for a plugin approval, the latter with an id lacking "plugin:"), "/push <event> [count]" (a burst of events).
import { createHash } from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';

import { createChatRuns } from './chat.mjs';
import { configPathFrom, writeText } from './state.mjs';

const MAIN_SESSION = 'agent:main:main';
const invalid = (message) => ({ code: 'INVALID_REQUEST', message });
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const never = () => new Promise(() => {});

function sessionsStore() {
  const sessions = new Map();
  const now = () => Date.now();
  const make = (key, label) => ({ key, label: label ?? null, createdAt: now(), updatedAt: now(), messages: [] });
  sessions.set(MAIN_SESSION, make(MAIN_SESSION, 'Main'));
  const entry = (s) => {
    const { messages, ...rest } = s;
    return rest;
  };
  return {
    get(key) {
      if (!sessions.has(key)) sessions.set(key, make(key));
      return sessions.get(key);
    },
    has: (key) => sessions.has(key),
    create(key, label) {
      if (sessions.has(key)) throw invalid(`session already exists: ${key}`);
      const s = make(key, label);
      sessions.set(key, s);
      return s;
    },
    delete: (key) => sessions.delete(key),
    list: () => [...sessions.values()],
    entry,
  };
}

function keyOf(params, name = 'key') {
  const key = params?.[name];
  if (typeof key !== 'string' || key.trim() === '') throw invalid(`${name} required`);
  return key;
}

function configStore(ctx, sw) {
  const file = configPathFrom(ctx.env, ctx.stateDir);
  const read = () => {
    try {
      return fs.readFileSync(file, 'utf8');
    } catch {
      return null;
    }
  };
  const hashOf = (raw) => createHash('sha256').update(raw ?? '').digest('hex');
  let gets = 0;
  let failFrom = '';
  return {
    get() {
      if (sw('CONFIG_GET_FAIL_FROM') !== failFrom) {
        failFrom = sw('CONFIG_GET_FAIL_FROM');
        gets = 0;
      }
      gets += 1;
      const limit = Number(failFrom);
      if (Number.isInteger(limit) && limit > 0 && gets >= limit) {
        throw { code: 'UNAVAILABLE', message: `config.get failed (stand-in switch, call ${gets})` };
      }
      const raw = read();
      let config = {};
      try {
        config = raw === null ? {} : JSON.parse(raw);
      } catch {
        config = {};
      }
      const snapshot = { path: file, exists: raw !== null, raw, config, hash: hashOf(raw) };
      const mode = sw('CONFIG_GET');
      if (mode === 'no-config') delete snapshot.config;
      if (mode === 'no-hash') delete snapshot.hash;
      if (mode === 'stale-hash') snapshot.hash = hashOf(`${raw ?? ''} (changed since)`);
      return snapshot;
    },
    set(params) {
      if (typeof params?.raw !== 'string') throw invalid('raw required');
      const current = read();
      if (params.baseHash !== hashOf(current)) throw invalid('config changed since last load; reload and retry');
      try {
        JSON.parse(params.raw);
      } catch (e) {
        throw invalid(`invalid config: ${e.message}`);
      }
      writeText(file, params.raw);
      return { ok: true, path: file, hash: hashOf(params.raw) };
    },
  };
}

// The folders a gateway reports for its skills: "skills" in its state directory, and the
// workspace its configuration names (else "workspace" there).
function skillFolders(ctx) {
  const stateDir = ctx.stateDir ?? '.';
  let workspace = path.join(stateDir, 'workspace');
  try {
    const configured = JSON.parse(fs.readFileSync(configPathFrom(ctx.env, stateDir), 'utf8'))?.agents?.defaults?.workspace;
    if (typeof configured === 'string' && configured !== '') workspace = configured;
  } catch {
    // no configuration yet: the default
  }
  return { workspaceDir: workspace, managedSkillsDir: path.join(stateDir, 'skills') };
}

// A skill folder's own name and description, from the front matter of its SKILL.md.
function readSkillFile(dir) {
  let text;
  try {
    text = fs.readFileSync(path.join(dir, 'SKILL.md'), 'utf8');
  } catch {
    return null;
  }
  const field = (key) => text.match(new RegExp(`^${key}:[ \\t]*(.*)$`, 'm'))?.[1].trim() ?? '';
  return { name: field('name') || path.basename(dir), description: field('description') };
}

// Skills as a gateway lists them: the bundled ones, then every folder with a SKILL.md in the
// shared skills folder and in the workspace's "skills", read anew at each call.
function skillsStore(ctx) {
  const bundled = [
    ['weather', 'Weather forecasts', '☀️', false],
    ['github', 'Work with GitHub repositories', null, false],
    ['notes', 'Take and search notes', '📝', true],
  ].map(([name, description, emoji, disabled]) => ({
    name,
    description,
    source: 'openclaw-bundled',
    bundled: true,
    skillKey: name,
    emoji,
    homepage: null,
    disabled,
    eligible: true,
  }));
  const disabledKeys = new Set();
  const installed = (dir, source) => {
    let names = [];
    try {
      names = fs.readdirSync(dir, { withFileTypes: true }).filter((e) => e.isDirectory()).map((e) => e.name).sort();
    } catch {
      return [];
    }
    return names.flatMap((entry) => {
      const read = readSkillFile(path.join(dir, entry));
      if (!read) return [];
      return [{ ...read, source, bundled: false, skillKey: read.name, emoji: null, homepage: null,
                disabled: disabledKeys.has(read.name), eligible: true }];
    });
  };
  const list = () => {
    const folders = skillFolders(ctx);
    return [...bundled, ...installed(folders.managedSkillsDir, 'openclaw-managed'),
            ...installed(path.join(folders.workspaceDir, 'skills'), 'openclaw-workspace')];
  };
  return {
    status: () => ({ ...skillFolders(ctx), skills: list() }),
    update(params) {
      const key = params?.skillKey;
      if (typeof key !== 'string') throw invalid('skillKey required');
      const skill = list().find((s) => s.skillKey === key);
      if (!skill) throw invalid(`unknown skill: ${key}`);
      if (typeof params.enabled === 'boolean') {
        skill.disabled = !params.enabled;
        if (skill.bundled) bundled.find((s) => s.skillKey === key).disabled = skill.disabled;
        else if (skill.disabled) disabledKeys.add(key);
        else disabledKeys.delete(key);
      }
      return { ok: true, skillKey: key, config: { enabled: !skill.disabled } };
    },
  };
}

export function createMethods(ctx) {
  const env = ctx.env ?? {};
  const sw = ctx.switch ?? ((name) => env[`OPENCLAW_STANDIN_${name}`] ?? '');
  const sessions = sessionsStore();
  const config = configStore(ctx, sw);
  const skills = skillsStore(ctx);
  const approvals = new Map(); // id -> request, exec and "plugin:" ones alike
  const chat = createChatRuns({ ctx, env, sessions, approvals });
  const nodes = (() => {
    try {
      return JSON.parse(env.OPENCLAW_STANDIN_NODES ?? '[]');
    } catch {
      return [];
    }
  })();
  const delay = Number(env.OPENCLAW_STANDIN_METHOD_DELAY_MS ?? 0);
  const dropped = new Set((env.OPENCLAW_STANDIN_DROP_METHODS ?? '').split(',').map((s) => s.trim()).filter(Boolean));

  const resolveApproval = (params, plugin) => {
    const id = params?.id;
    const decision = params?.decision;
    if (typeof id !== 'string') throw invalid('id required');
    if (!['allow-once', 'allow-always', 'deny'].includes(decision)) throw invalid(`invalid decision: ${decision}`);
    const known = approvals.get(id);
    if (!known || known.plugin !== plugin)
      throw invalid(plugin ? 'approval expired or not found' : 'unknown or expired approval id');
    approvals.delete(id);
    ctx.broadcast(plugin ? 'plugin.approval.resolved' : 'exec.approval.resolved', { id, decision, ts: Date.now() });
    return { ok: true, id, decision };
  };

  const handlers = {
    'chat.send': (params, conn) => chat.send(params, conn),
    'chat.abort': (params) => chat.abort(params),
    'chat.history': (params) => {
      const key = keyOf(params, 'sessionKey');
      const limit = Number.isInteger(params?.limit) && params.limit >= 0 ? params.limit : 200;
      const messages = sessions.has(key) ? sessions.get(key).messages : [];
      return { sessionKey: key, messages: limit === 0 ? [] : messages.slice(-limit) };
    },
    'sessions.list': (params) => {
      const limit = Number.isInteger(params?.limit) ? params.limit : 50;
      const list = sessions
        .list()
        .sort((a, b) => b.updatedAt - a.updatedAt)
        .slice(0, limit)
        .map((s) => {
          const last = s.messages[s.messages.length - 1];
          const text = (m) => m?.content?.map((c) => c.text ?? '').join('') ?? null;
          return {
            ...sessions.entry(s),
            derivedTitle: params?.includeDerivedTitles ? text(s.messages.find((m) => m.role === 'user')) : undefined,
            lastMessagePreview: params?.includeLastMessage ? text(last) : undefined,
          };
        });
      return { ts: Date.now(), count: list.length, sessions: list };
    },
    'sessions.create': (params) => {
      const key = keyOf(params);
      const label = typeof params.label === 'string' ? params.label : undefined;
      const s = sessions.create(key, label);
      return { ok: true, key, entry: sessions.entry(s) };
    },
    'sessions.reset': (params) => {
      const key = keyOf(params);
      const s = sessions.get(key);
      s.messages = [];
      s.updatedAt = Date.now();
      return { ok: true, key, reason: params.reason ?? null, entry: sessions.entry(s) };
    },
    'sessions.delete': (params) => {
      const key = keyOf(params);
      if (key === MAIN_SESSION) throw invalid('the main session cannot be deleted');
      return { ok: true, key, deleted: sessions.delete(key), deleteTranscript: params.deleteTranscript === true };
    },
    'sessions.patch': (params) => {
      const key = keyOf(params);
      const s = sessions.get(key);
      for (const field of ['model', 'label', 'execHost', 'execNode', 'execSecurity', 'execAsk']) {
        if (!(field in params)) continue;
        if (params[field] === null) delete s[field];
        else if (typeof params[field] === 'string') s[field] = params[field];
        else throw invalid(`${field} must be a string or null`);
      }
      s.updatedAt = Date.now();
      return { ok: true, key, entry: sessions.entry(s) };
    },
    'node.list': () => ({ ts: Date.now(), nodes: [...nodes, ...(ctx.nodes?.list() ?? [])] }),
    // From node connections only (the server checks the role); the answers are not read.
    'node.event': (params) => {
      if (!params || typeof params !== 'object') throw invalid('params must be an object');
      return { ok: true };
    },
    'node.invoke.result': (params) => {
      if (!params || typeof params !== 'object') throw invalid('params must be an object');
      return ctx.nodes ? ctx.nodes.result(params) : { ok: true };
    },
    'exec.approval.resolve': (params) => resolveApproval(params, false),
    'plugin.approval.resolve': (params) => resolveApproval(params, true),
    'skills.status': () => skills.status(),
    'skills.update': (params) => skills.update(params),
    'config.get': () => config.get(),
    'config.set': (params) => config.set(params),
    // Test controls: pushes and faults on demand.
    'standin.push': (params) => {
      const event = typeof params?.event === 'string' ? params.event : 'standin.event';
      const count = Number.isInteger(params?.count) ? params.count : 1;
      for (let i = 0; i < count; i++) ctx.broadcast(event, params?.payload ?? { seq: i });
      return { ok: true, pushed: count };
    },
    'standin.requestApproval': (params) => ({ ok: true, id: chat.requestApproval(params ?? {}) }),
    'standin.close': (_params, conn) => {
      setTimeout(() => conn.close(1011, 'stand-in close'), 10);
      return { ok: true };
    },
  };

  const wrapped = {};
  for (const [method, handler] of Object.entries(handlers)) {
    wrapped[method] = async (params, conn) => {
      if (dropped.has(method)) return never();
      if (delay > 0) await sleep(delay);
      const failing = sw('FAIL_METHODS').split(',').map((s) => s.trim());
      if (failing.includes(method)) throw { code: 'UNAVAILABLE', message: `${method} failed (stand-in switch)` };
      return handler(params, conn);
    };
  }
  return wrapped;
}

// Started once the gateway listens; for pushes and other extras that need no request.
export async function startExtras(ctx) {
  const every = Number(ctx.env?.OPENCLAW_STANDIN_TICK_MS ?? 0);
  if (every > 0) setInterval(() => ctx.broadcast('tick', { ts: Date.now() }), every).unref();
}

