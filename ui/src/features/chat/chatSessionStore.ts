// The chat session list, the titles the user's first messages gave, and the open session.
import { create } from 'zustand';
import {
  NEW_CHAT_SESSION_KEY,
  UNTITLED_SESSION,
  collapseWhitespace,
  isPlaceholderSessionKey,
  normalizeSessionKey,
  type SessionEntry,
} from './sessionTitles';
import { log } from '../../lib/log';
import { STORAGE_KEYS, writeStoredJson } from '../../lib/storage';
import { invoke } from '../../shell';

export interface CreateSessionOptions {
  // Runs with the new key before the store switches to it.
  beforeSwitch?: (key: string) => void;
}

export interface ChatSessionState {
  sessions: SessionEntry[];
  sessionTitles: Record<string, string>;
  currentSessionKey: string;
  freshSessionKey: string | null;
  isLoadingSessions: boolean;
  isCreatingSession: boolean;

  enterNewChat(): void;
  setCurrentSessionKey(key: string | null | undefined): void;
  rememberSessionTitle(key: string | null | undefined, title: string | null | undefined): void;
  clearSessionTitle(key: string | null | undefined): void;
  fetchSessions(limit?: number): Promise<void>;
  createSession(options?: CreateSessionOptions): Promise<string>;
}

const madeUpRow = (key: string): SessionEntry => ({ key, label: UNTITLED_SESSION, updatedAt: null, isPlaceholder: true });

// The current session's row goes first when the list lacks it, unless it is the placeholder.
const withCurrent = (sessions: SessionEntry[], current: string): SessionEntry[] =>
  isPlaceholderSessionKey(current) || sessions.some((s) => s.key === current) ? sessions : [madeUpRow(current), ...sessions];

function readTitles(): Record<string, string> {
  const text = localStorage.getItem(STORAGE_KEYS.chatSessionTitles);
  if (text === null) return {};
  try {
    const value: unknown = JSON.parse(text);
    if (value === null || typeof value !== 'object' || Array.isArray(value)) return {};
    return Object.fromEntries(
      Object.entries(value).filter((pair): pair is [string, string] => typeof pair[1] === 'string' && pair[1].trim() !== ''),
    );
  } catch {
    return {};
  }
}

const isRow = (v: unknown): v is SessionEntry =>
  v !== null && typeof v === 'object' && typeof (v as { key?: unknown }).key === 'string';

export const createChatSessionStore = () =>
  create<ChatSessionState>()((set, get) => {
    const storeKey = (key: string) => localStorage.setItem(STORAGE_KEYS.currentChatSessionKey, key);
    const storeTitles = (titles: Record<string, string>) => writeStoredJson(STORAGE_KEYS.chatSessionTitles, titles);
    const current = normalizeSessionKey(localStorage.getItem(STORAGE_KEYS.currentChatSessionKey));

    return {
      sessions: withCurrent([], current),
      sessionTitles: readTitles(),
      currentSessionKey: current,
      freshSessionKey: null,
      isLoadingSessions: false,
      isCreatingSession: false,

      enterNewChat() {
        storeKey(NEW_CHAT_SESSION_KEY);
        set({ currentSessionKey: NEW_CHAT_SESSION_KEY, freshSessionKey: null });
      },

      setCurrentSessionKey(key) {
        const next = normalizeSessionKey(key);
        storeKey(next);
        const { freshSessionKey, sessions } = get();
        set({
          currentSessionKey: next,
          freshSessionKey: freshSessionKey === next ? freshSessionKey : null,
          sessions: withCurrent(sessions, next),
        });
      },

      rememberSessionTitle(key, title) {
        if (isPlaceholderSessionKey(key)) return;
        const collapsed = collapseWhitespace(title);
        if (collapsed === '') return;
        const k = normalizeSessionKey(key);
        const titles = get().sessionTitles;
        if (titles[k] === collapsed) return;
        const next = { ...titles, [k]: collapsed };
        storeTitles(next);
        set({ sessionTitles: next });
      },

      clearSessionTitle(key) {
        if (isPlaceholderSessionKey(key)) return;
        const k = normalizeSessionKey(key);
        const titles = get().sessionTitles;
        if (!Object.hasOwn(titles, k)) return;
        const next = { ...titles };
        delete next[k];
        storeTitles(next);
        set({ sessionTitles: next });
      },

      async fetchSessions(limit = 50) {
        set({ isLoadingSessions: true });
        try {
          const reply = await invoke('list_chat_sessions', { limit });
          const rows = Array.isArray(reply?.sessions) ? reply.sessions.filter(isRow) : [];
          const old = new Map(get().sessions.map((s) => [s.key, s]));
          const merged = rows.map((row) => ({ ...old.get(row.key), ...row, isPlaceholder: false }));
          set({ sessions: withCurrent(merged, get().currentSessionKey) });
        } catch (error) {
          log.error('Failed to fetch chat sessions:', error);
          set({ sessions: withCurrent(get().sessions, get().currentSessionKey) });
        } finally {
          set({ isLoadingSessions: false });
        }
      },

      async createSession(options = {}) {
        set({ isCreatingSession: true });
        try {
          const reply = await invoke('create_chat_session', {});
          const created = typeof reply?.key === 'string' ? reply.key.trim() : '';
          // Without a key there is no session to open; the placeholder must not pose as one.
          if (isPlaceholderSessionKey(created)) throw new Error('create_chat_session returned no session key');
          options.beforeSwitch?.(created);
          storeKey(created);
          const label = typeof reply.entry?.label === 'string' ? reply.entry.label.trim() : '';
          const row: SessionEntry = { key: created, label: label || '新对话', updatedAt: Date.now(), isPlaceholder: true };
          set({
            currentSessionKey: created,
            freshSessionKey: created,
            sessions: [row, ...get().sessions.filter((s) => s.key !== created)],
          });
          await get().fetchSessions();
          return created;
        } finally {
          set({ isCreatingSession: false });
        }
      },
    };
  });

export const useChatSessionStore = createChatSessionStore();
