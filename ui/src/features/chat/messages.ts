// The shown conversation: the message list with its id index, and the history reply as messages.
import { blocksEqual, createWelcomeMessage, parseContentBlocks, type ChatMessage, type ContentBlock } from './content';

export interface MessageView {
  readonly messages: readonly ChatMessage[];
  // message id -> position; checked against the list before it is trusted
  readonly index: ReadonlyMap<string, number>;
}

export const viewOf = (messages: readonly ChatMessage[]): MessageView => ({
  messages,
  index: new Map(messages.map((m, i) => [m.id, i])),
});

export const welcomeView = (): MessageView => viewOf([createWelcomeMessage()]);

const nowIso = () => new Date().toISOString();

// An ISO time from a gateway timestamp (epoch milliseconds or a date text), else none.
export function isoTime(value: unknown): string | undefined {
  if (typeof value !== 'number' && typeof value !== 'string') return undefined;
  const date = new Date(value);
  return Number.isNaN(date.getTime()) ? undefined : date.toISOString();
}

function positionOf(view: MessageView, id: string): { position: number; index: ReadonlyMap<string, number> } {
  const known = view.index.get(id);
  if (known !== undefined && view.messages[known]?.id === id) return { position: known, index: view.index };
  const found = view.messages.findIndex((m) => m.id === id);
  if (found < 0) return { position: -1, index: view.index };
  return { position: found, index: new Map(view.index).set(id, found) };
}

export interface MessageUpdate {
  id: string;
  blocks: ContentBlock[];
  sender: ChatMessage['sender'];
  timestamp?: string;
}

// Adds the message, or replaces the blocks of the one with its id; equal blocks change nothing.
export function upsertMessage(view: MessageView, update: MessageUpdate): MessageView {
  const { position, index } = positionOf(view, update.id);
  if (position < 0) {
    const message: ChatMessage = { id: update.id, blocks: update.blocks, sender: update.sender, timestamp: update.timestamp ?? nowIso() };
    return { messages: [...view.messages, message], index: new Map(index).set(update.id, view.messages.length) };
  }
  const old = view.messages[position];
  if (blocksEqual(old.blocks, update.blocks)) return index === view.index ? view : { messages: view.messages, index };
  const messages = view.messages.slice();
  messages[position] = { ...old, blocks: update.blocks, sender: update.sender, timestamp: update.timestamp ?? old.timestamp };
  return { messages, index };
}

export const appendMessage = (view: MessageView, message: ChatMessage): MessageView => ({
  messages: [...view.messages, message],
  index: new Map(view.index).set(message.id, view.messages.length),
});

export function setMessageStatus(view: MessageView, id: string, status: ChatMessage['status']): MessageView {
  const { position, index } = positionOf(view, id);
  if (position < 0 || view.messages[position].status === status) return view;
  const messages = view.messages.slice();
  messages[position] = { ...messages[position], status };
  return { messages, index };
}

// A history reply as the shown list; none when it holds no messages (the welcome is shown then).
export function historyMessages(reply: unknown): ChatMessage[] | null {
  const items = reply && typeof reply === 'object' ? (reply as { messages?: unknown }).messages : undefined;
  if (!Array.isArray(items) || items.length === 0) return null;
  return items.flatMap((item, n): ChatMessage[] => {
    const record = item && typeof item === 'object' ? (item as Record<string, unknown>) : {};
    const blocks = parseContentBlocks(record.content === undefined ? item : record.content);
    if (blocks.length === 0) return [];
    return [{
      id: `history-${n}`,
      blocks,
      sender: record.role === 'user' ? 'user' : 'bot',
      timestamp: isoTime(record.timestamp) ?? nowIso(),
    }];
  });
}
