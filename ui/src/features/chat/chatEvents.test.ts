import { describe, expect, it } from 'vitest';
import { reduceChatEvent, type ChatEventOutcome } from './chatEvents';
import { viewOf, welcomeView, type MessageView } from './messages';

const MAIN = 'agent:main:main';
const msg = (text: string, extra: Record<string, unknown> = {}) => ({ role: 'assistant', content: [{ type: 'text', text }], ...extra });
const ev = (state: string, extra: Record<string, unknown> = {}) => ({ runId: 'r1', sessionKey: MAIN, state, ...extra });

// Each step's outcome; the shown list as [id, sender, text] at the end.
function play(events: unknown[], shown = MAIN, start: MessageView = viewOf([])) {
  let view = start;
  const outcomes: ChatEventOutcome[] = [];
  for (const event of events) {
    const result = reduceChatEvent(view, event, shown);
    view = result.view;
    outcomes.push(result.outcome);
  }
  const rows = view.messages.map((m) => [m.id, m.sender, m.blocks.map((b) => (b.kind === 'text' ? b.text : b.source)).join('|')]);
  return { outcomes, rows, view };
}

describe('reduceChatEvent', () => {
  // [name, events, shown key, outcomes, rows]
  const cases: Array<[string, unknown[], string, ChatEventOutcome[], string[][]]> = [
    ['deltas grow one bubble, the final ends it', [ev('delta', { message: msg('Hel') }), ev('delta', { message: msg('Hello') }), ev('final', { message: msg('Hello!') })],
      MAIN, ['streamed', 'streamed', 'ended'], [['run-r1', 'bot', 'Hello!']]],
    ['a partial reply then an error: two bubbles, two ids', [ev('delta', { message: msg('半句') }), ev('error', { errorMessage: 'model failed' })],
      MAIN, ['streamed', 'ended'], [['run-r1', 'bot', '半句'], ['run-r1-end', 'bot', 'model failed']]],
    ['an error without a message', [ev('error')], MAIN, ['ended'], [['run-r1-end', 'bot', '请求失败']]],
    ['an abort', [ev('delta', { message: msg('a') }), ev('aborted')], MAIN, ['streamed', 'ended'], [['run-r1', 'bot', 'a'], ['run-r1-end', 'bot', '已中止']]],
    ['a repeated end replaces its bubble', [ev('aborted'), ev('aborted', { errorMessage: 'stopped' })], MAIN, ['ended', 'ended'], [['run-r1-end', 'bot', 'stopped']]],
    ['a final with the role "user" is skipped', [ev('final', { message: { role: 'user', content: 'hi' } })], MAIN, ['skipped'], []],
    ['a delta with the role "user" still shows', [ev('delta', { message: { role: 'user', content: 'x' } })], MAIN, ['streamed'], [['run-r1', 'bot', 'x']]],
    ['another session is ignored', [ev('delta', { sessionKey: 'agent:main:other', message: msg('x') }), ev('error', { sessionKey: 'agent:main:other' })],
      MAIN, ['ignored', 'ignored'], []],
    ['empty blocks are skipped', [ev('delta', { message: msg('   ') }), ev('final', { message: { role: 'assistant', content: [] } })], MAIN, ['skipped', 'skipped'], []],
    ['no message is skipped', [ev('delta'), ev('final', { message: 'text' })], MAIN, ['skipped', 'skipped'], []],
    ['a blank session key is read as main', [ev('delta', { sessionKey: '  ', message: msg('x') }), ev('final', { sessionKey: undefined, message: msg('y') })],
      MAIN, ['streamed', 'ended'], [['run-r1', 'bot', 'y']]],
    ['a trimmed key matches', [ev('delta', { sessionKey: ' agent:main:b ', message: msg('x') })], 'agent:main:b', ['streamed'], [['run-r1', 'bot', 'x']]],
    ['an unknown state is skipped, a bad payload ignored', [ev('started', { message: msg('x') }), null, 'chat'], MAIN, ['skipped', 'ignored', 'ignored'], []],
  ];
  it.each(cases)('%s', (_name, events, shown, outcomes, rows) => {
    const result = play(events, shown);
    expect(result.outcomes).toEqual(outcomes);
    expect(result.rows).toEqual(rows);
  });

  it('appends after what is shown and keeps a final\'s time', () => {
    const { view } = play([ev('delta', { message: msg('a') }), ev('final', { message: msg('ab', { timestamp: Date.UTC(2026, 0, 2, 3, 4) }) })], MAIN, welcomeView());
    expect(view.messages.map((m) => m.id)).toEqual(['welcome', 'run-r1']);
    expect(view.messages[1].timestamp).toBe('2026-01-02T03:04:00.000Z');
  });

  it('leaves the view untouched for a delta that changes nothing', () => {
    const first = play([ev('delta', { message: msg('a') })]).view;
    const again = reduceChatEvent(first, ev('delta', { message: msg('a') }), MAIN);
    expect(again.outcome).toBe('streamed');
    expect(again.view).toBe(first);
  });
});
