import { describe, expect, it } from 'vitest';
import type { ChatMessage } from './content';
import { historyMessages, setMessageStatus, upsertMessage, viewOf } from './messages';

const m = (id: string, text: string, timestamp = '2026-01-01T00:00:00.000Z'): ChatMessage => ({
  id,
  sender: 'bot',
  blocks: [{ kind: 'text', text }],
  timestamp,
});

describe('the message index', () => {
  it('finds a message its index lost track of, and records where', () => {
    const stale = { messages: [m('a', '1'), m('b', '2')], index: new Map([['b', 0]]) };
    const next = upsertMessage(stale, { id: 'b', blocks: [{ kind: 'text', text: '3' }], sender: 'bot' });
    expect(next.messages.map((x) => [x.id, (x.blocks[0] as { text: string }).text])).toEqual([['a', '1'], ['b', '3']]);
    expect(next.index.get('b')).toBe(1);
    expect(next.messages[1].timestamp).toBe('2026-01-01T00:00:00.000Z');
  });

  it('appends an unknown id with the given time and records it', () => {
    const next = upsertMessage(viewOf([m('a', '1')]), { id: 'z', blocks: [], sender: 'user', timestamp: 'T' });
    expect(next.messages[1]).toEqual({ id: 'z', blocks: [], sender: 'user', timestamp: 'T' });
    expect(next.index.get('z')).toBe(1);
  });

  it('marks a status once', () => {
    const view = viewOf([m('a', '1')]);
    const sent = setMessageStatus(view, 'a', 'sent');
    expect(sent.messages[0].status).toBe('sent');
    expect(setMessageStatus(sent, 'a', 'sent')).toBe(sent);
    expect(setMessageStatus(view, 'missing', 'error')).toBe(view);
  });
});

describe('historyMessages', () => {
  it('numbers items by their place in the reply and drops those without blocks', () => {
    const list = historyMessages({
      messages: [
        { role: 'user', content: [{ type: 'text', text: 'hi' }], timestamp: Date.UTC(2026, 1, 1) },
        { role: 'assistant', content: [] },
        { role: 'toolResult', content: 'done' },
        { role: 'assistant', text: 'no content key' },
      ],
    });
    expect(list?.map((x) => [x.id, x.sender, (x.blocks[0] as { text: string }).text])).toEqual([
      ['history-0', 'user', 'hi'],
      ['history-2', 'bot', 'done'],
      ['history-3', 'bot', 'no content key'],
    ]);
    expect(list?.[0].timestamp).toBe('2026-02-01T00:00:00.000Z');
    expect(Number.isNaN(Date.parse(list![1].timestamp))).toBe(false);
  });

  it.each([
    [{ messages: [] }, null],
    [{}, null],
    [null, null],
    [{ messages: [{ role: 'assistant', content: '  ' }] }, []],
  ])('%j gives %j', (reply, expected) => {
    expect(historyMessages(reply)).toEqual(expected);
  });
});
