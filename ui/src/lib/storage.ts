// The interface's keys in the web view's local storage; all values are texts.
export const STORAGE_KEYS = {
  token: 'token',
  user: 'user',
  currentDevice: 'currentDevice',
  currentChatSessionKey: 'kavri.currentChatSessionKey',
  chatSessionTitles: 'kavri.chatSessionTitles',
} as const;

export const getAuthToken = (): string | null => localStorage.getItem(STORAGE_KEYS.token);

// A stored JSON object, or null. A value that does not parse to an object (a torn write, a
// hand edit) is dropped, so it cannot break every later start.
export function readStoredObject<T extends object>(key: string): T | null {
  const text = localStorage.getItem(key);
  if (text === null) return null;
  try {
    const value: unknown = JSON.parse(text);
    if (value !== null && typeof value === 'object' && !Array.isArray(value)) return value as T;
  } catch {
    // dropped below
  }
  localStorage.removeItem(key);
  return null;
}

export const writeStoredJson = (key: string, value: unknown): void => localStorage.setItem(key, JSON.stringify(value));
