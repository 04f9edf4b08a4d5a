// The one way the interface reaches the native side. Outside the desktop shell (tests, a plain
// browser) every call fails with "not running in the desktop shell".

export interface ShellEvent<T = unknown> {
  event: string;
  id: number;
  payload: T;
}

export interface CloseRequestedEvent extends ShellEvent<null> {
  preventDefault(): void;
}

type Unlisten = () => Promise<void>;

interface NativeBridge {
  invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: (e: ShellEvent) => void): Promise<number>;
  unlisten(event: string, id: number): Promise<void>;
  onCloseRequested(handler: (e: CloseRequestedEvent) => void | Promise<void>): Promise<Unlisten>;
  convertFileSrc(path: string): string;
}

declare global {
  interface Window {
    __native?: NativeBridge;
  }
}

export const NOT_IN_SHELL = 'not running in the desktop shell';

const bridge = (): NativeBridge | undefined =>
  typeof window === 'undefined' ? undefined : window.__native;

export const isInShell = (): boolean => bridge() !== undefined;

// Resolves with the command's JSON result; rejects with the error value as the command gave it
// (a plain string for command errors).
export function invoke<T = unknown>(cmd: string, args?: Record<string, unknown>): Promise<T> {
  const b = bridge();
  if (!b) return Promise.reject(NOT_IN_SHELL);
  return b.invoke(cmd, args) as Promise<T>;
}

export async function listen<T = unknown>(event: string, handler: (e: ShellEvent<T>) => void): Promise<Unlisten> {
  const b = bridge();
  if (!b) throw NOT_IN_SHELL;
  const id = await b.listen(event, handler as (e: ShellEvent) => void);
  return () => b.unlisten(event, id);
}

export const window_ = {
  startDragging: () => invoke<void>('plugin:window|start_dragging'),
  minimize: () => invoke<void>('plugin:window|minimize'),
  maximize: () => invoke<void>('plugin:window|maximize'),
  toggleMaximize: () => invoke<void>('plugin:window|toggle_maximize'),
  // Raises a close request, which close handlers may cancel.
  close: () => invoke<void>('plugin:window|close'),
  // Closes without a close request.
  destroy: () => invoke<void>('plugin:window|destroy'),
  setTitle: (title: string) => invoke<void>('plugin:window|set_title', { title }),
  // The handler may call preventDefault() to keep the window open; a request no handler
  // cancels destroys the window.
  onCloseRequested: async (handler: (e: CloseRequestedEvent) => void | Promise<void>): Promise<Unlisten> => {
    const b = bridge();
    if (!b) throw NOT_IN_SHELL;
    return b.onCloseRequested(handler);
  },
};
export { window_ as appWindow };

export const opener = {
  openUrl: (url: string) => invoke<void>('plugin:opener|open_url', { url }),
  revealItemInDir: (path: string) => invoke<void>('plugin:opener|reveal_item_in_dir', { path }),
  // Not granted to this page; callers log the refusal.
  openPath: (path: string) => invoke<void>('plugin:opener|open_path', { path }),
};

export const processOps = {
  exit: (code = 0) => invoke<void>('plugin:process|exit', { code }),
  relaunch: () => invoke<void>('plugin:process|restart'),
};

export const app = {
  // Not granted to this page; callers fall back to their own version text.
  getVersion: () => invoke<string>('plugin:app|version'),
};

// The asset-protocol address of a local file, for <img>, <audio> and <video>.
export function convertFileSrc(path: string): string {
  const b = bridge();
  if (b) return b.convertFileSrc(path);
  return 'asset://localhost/' + encodeURIComponent(path);
}

export * as updater from './updater';
