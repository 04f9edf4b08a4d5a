// Scripted chat runs of the stand-in: an accepted "chat.send" streams "chat" events.
import { randomUUID } from 'node:crypto';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const invalid = (message) => ({ code: 'INVALID_REQUEST', message });

// Wall clock in microseconds, comparable with a page's performance.timeOrigin + now().
const wallMicros = () => Math.round((performance.timeOrigin + performance.now()) * 1000);

export function createChatRuns({ ctx, env, sessions, approvals }) {
  const runs = new Map(); // runId -> { sessionKey, aborted }
  // Live switches: read when a run starts (or an approval is asked for).
  const sw = ctx.switch ?? ((name) => env[`OPENCLAW_STANDIN_${name}`] ?? '');
  let seq = 0;

  // t: when the event left, so a benchmark can time its way to the page
  const emit = (runId, sessionKey, state, extra = {}) =>
    ctx.broadcast('chat', { runId, sessionKey, seq: ++seq, state, t: wallMicros(), ...extra });
  const text = (t) => [{ type: 'text', text: t }];

  // bare: a plugin approval whose id lacks the "plugin:" prefix, reached only by the fallback
  function requestApproval({ command = 'ls -la', plugin = false, bare = false, sessionKey = null }) {
    const id = plugin && !bare ? `plugin:${randomUUID()}` : randomUUID();
    const ttl = Number(sw('APPROVAL_TTL_MS')) || 120000;
    const request = { id, plugin, command, sessionKey, createdAtMs: Date.now(), expiresAtMs: Date.now() + ttl };
    approvals.set(id, request);
    ctx.broadcast(plugin ? 'plugin.approval.requested' : 'exec.approval.requested', {
      id,
      request: { command, sessionKey, host: 'gateway' },
      createdAtMs: request.createdAtMs,
      expiresAtMs: request.expiresAtMs,
    });
    return id;
  }

  function scriptOf(message) {
    const m = message.trim();
    if (m.startsWith('/push ')) return 'push';
    if (m === '/approval plugin' || m === '/approval plugin-bare') return m.slice(1).replace(' ', ':');
    if (['/error', '/abort', '/silent', '/close', '/approval'].includes(m)) return m.slice(1);
    return sw('CHAT_SCRIPT') || 'default';
  }

  async function stream(runId, sessionKey, message, conn) {
    const session = sessions.get(sessionKey);
    const script = scriptOf(message);
    const run = runs.get(runId);
    if (!run) return; // aborted before it started
    const gap = Number(sw('CHAT_GAP_MS')) || 0;
    const words = (sw('CHAT_DELTAS') || 'Hello| from| the| stand-in').split('|');
    const pause = async () => {
      await (gap > 0 ? sleep(gap) : new Promise(setImmediate));
      return !run.aborted;
    };
    if (script === 'push') {
      const [, event, count] = message.trim().split(/\s+/);
      const n = Number(count ?? 1);
      // t: wall clock in microseconds, so a benchmark can time each event's way to the page
      for (let i = 0; i < n; i++) ctx.broadcast(event, { seq: i, runId, t: wallMicros() });
    }
    if (script === 'approval') requestApproval({ sessionKey });
    if (script === 'approval:plugin') requestApproval({ sessionKey, plugin: true });
    if (script === 'approval:plugin-bare') requestApproval({ sessionKey, plugin: true, bare: true });
    if (script === 'silent') return;
    let reply = '';
    for (const w of script === 'push' ? ['pushed'] : words) {
      if (!(await pause())) return;
      reply += w;
      emit(runId, sessionKey, 'delta', { delta: w, message: { role: 'assistant', content: text(reply) } });
      if (script === 'close') {
        conn?.close(1011, 'stand-in closed mid-run');
        runs.delete(runId);
        return;
      }
    }
    if (!(await pause())) return;
    runs.delete(runId);
    if (script === 'error') return emit(runId, sessionKey, 'error', { errorMessage: 'stand-in model failed' });
    if (script === 'abort') return emit(runId, sessionKey, 'aborted', {});
    session.messages.push({ role: 'assistant', content: text(reply), timestamp: Date.now() });
    session.updatedAt = Date.now();
    emit(runId, sessionKey, 'final', { message: { role: 'assistant', content: text(reply), timestamp: Date.now() } });
  }

  return {
    requestApproval,
    send(params, conn) {
      const sessionKey = params?.sessionKey;
      const message = params?.message;
      const runId = params?.idempotencyKey;
      if (typeof sessionKey !== 'string' || !sessionKey) throw invalid('sessionKey required');
      if (typeof message !== 'string') throw invalid('message required');
      if (typeof runId !== 'string' || !runId) throw invalid('idempotencyKey required');
      if (runs.has(runId)) return { runId, status: 'in_flight' };
      const session = sessions.get(sessionKey);
      session.messages.push({ role: 'user', content: [{ type: 'text', text: message }], timestamp: Date.now() });
      runs.set(runId, { sessionKey, aborted: false });
      setImmediate(() => stream(runId, sessionKey, message, conn));
      return { runId, status: 'started' };
    },
    abort(params) {
      const runId = params?.runId;
      const run = typeof runId === 'string' ? runs.get(runId) : undefined;
      if (!run) return { ok: true, aborted: false };
      run.aborted = true;
      runs.delete(runId);
      emit(runId, run.sessionKey, 'aborted', {});
      return { ok: true, aborted: true, runIds: [runId] };
    },
  };
}
