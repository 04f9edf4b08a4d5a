import type { GatewaySessionRow } from '../../shell/commands';

export const MAIN_SESSION_KEY = 'agent:main:main';
// The key of a chat that is not created yet.
export const NEW_CHAT_SESSION_KEY = 'kavri:new-chat';
export const SESSION_TITLE_MAX_LENGTH = 18;

export const UNTITLED_SESSION = '未命名对话';
const NEW_SESSION_LABEL = '新对话';

// A row of the gateway's session list, or one the interface made up itself.
export interface SessionEntry extends GatewaySessionRow {
  isPlaceholder?: boolean;
}

export const isPlaceholderSessionKey = (key: string | null | undefined): boolean => {
  const trimmed = (key ?? '').trim();
  return trimmed === '' || trimmed === NEW_CHAT_SESSION_KEY;
};

export const normalizeSessionKey = (key: string | null | undefined): string => {
  const trimmed = (key ?? '').trim();
  return trimmed === '' ? NEW_CHAT_SESSION_KEY : trimmed;
};

export const collapseWhitespace = (text: string | null | undefined): string => (text ?? '').replace(/\s+/g, ' ').trim();

// Counted in UTF-16 code units.
export function truncateTitle(text: string | null | undefined, max = SESSION_TITLE_MAX_LENGTH): string {
  const collapsed = collapseWhitespace(text);
  return collapsed.length > max ? collapsed.slice(0, max) + '...' : collapsed;
}

const asText = (value: unknown): string => (typeof value === 'string' ? collapseWhitespace(value) : '');

export function resolveSessionTitle(entry: SessionEntry, titles: Readonly<Record<string, string>>): string {
  const label = asText(entry.label);
  const title =
    asText(titles[entry.key]) ||
    asText(entry.derivedTitle) ||
    asText(entry.displayName) ||
    (label === NEW_SESSION_LABEL ? '' : label);
  return title ? truncateTitle(title) : UNTITLED_SESSION;
}

export const sessionPreviewText = (entry: SessionEntry): string =>
  (typeof entry.lastMessagePreview === 'string' ? entry.lastMessagePreview.trim() : '') || '点击恢复该对话上下文';
