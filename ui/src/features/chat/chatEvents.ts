// The chat events of the shown session applied to the shown conversation: a run streams into one
// bubble, and its end (error or abort) gets a bubble of its own below the partial reply.
import { parseContentBlocks } from './content';
import { isoTime, upsertMessage, type MessageView } from './messages';
import { MAIN_SESSION_KEY } from './sessionTitles';

// ignored: not a chat event of the shown session; skipped: of the shown session, but nothing to
// show; streamed: the run goes on; ended: the run is over (final, error or aborted).
export type ChatEventOutcome = 'ignored' | 'skipped' | 'streamed' | 'ended';

export interface ChatEventResult {
  view: MessageView;
  outcome: ChatEventOutcome;
  runId: string;
}

const isObject = (v: unknown): v is Record<string, unknown> => v !== null && typeof v === 'object' && !Array.isArray(v);

export const chatEventSessionKey = (payload: Record<string, unknown>): string => {
  const key = typeof payload.sessionKey === 'string' ? payload.sessionKey.trim() : '';
  return key === '' ? MAIN_SESSION_KEY : key;
};

export const runBubbleId = (runId: string) => `run-${runId}`;
export const runEndBubbleId = (runId: string) => `run-${runId}-end`;

// `payload` is the gateway event frame's payload; `shownKey` the session the page shows.
export function reduceChatEvent(view: MessageView, payload: unknown, shownKey: string): ChatEventResult {
  const runId = isObject(payload) && typeof payload.runId === 'string' ? payload.runId : '';
  const ignored: ChatEventResult = { view, outcome: 'ignored', runId };
  if (!isObject(payload) || chatEventSessionKey(payload) !== shownKey) return ignored;
  const skipped: ChatEventResult = { view, outcome: 'skipped', runId };

  const state = payload.state;
  if (state === 'error' || state === 'aborted') {
    const given = typeof payload.errorMessage === 'string' ? payload.errorMessage : '';
    const text = given || (state === 'aborted' ? '已中止' : '请求失败');
    const next = upsertMessage(view, { id: runEndBubbleId(runId), blocks: [{ kind: 'text', text }], sender: 'bot' });
    return { view: next, outcome: 'ended', runId };
  }
  if (state !== 'delta' && state !== 'final') return skipped;
  const message = payload.message;
  if (!isObject(message) || (state === 'final' && message.role === 'user')) return skipped;
  const blocks = parseContentBlocks(message);
  if (blocks.length === 0) return skipped;
  if (state === 'delta') {
    return { view: upsertMessage(view, { id: runBubbleId(runId), blocks, sender: 'bot' }), outcome: 'streamed', runId };
  }
  const next = upsertMessage(view, { id: runBubbleId(runId), blocks, sender: 'bot', timestamp: isoTime(message.timestamp) });
  return { view: next, outcome: 'ended', runId };
}
