// The one way the interface reaches the native side. Outside the desktop shell (tests, a plain
// browser) every call fails with "not running in the desktop shell".
import { version as builtInVersion } from '../../package.json';
import type { BootstrapProgress, CommandArgs, CommandName, CommandResult } from './commands';

export * from './commands';

export interface ShellEvent<T = unknown> {
  event: string;
  id: number;
  payload: T;
}

export interface CloseRequestedEvent extends ShellEvent<null> {
  preventDefault(): void;
}

export type Unlisten = () => Promise<void>;

// A gateway event frame as the native side forwards it.
export interface GatewayEventFrame<P = unknown> {
  type: 'event';
  event: string;
  payload: P;
}

export interface ChatEventPayload {
  runId?: string;
  sessionKey?: string;
  state?: 'delta' | 'final' | 'error' | 'aborted';
  message?: { role?: string; content?: unknown; timestamp?: number };
  errorMessage?: string;
  [key: string]: unknown;
}

// A callback message relayed from the local callback server.
export interface GatewayMessage {
  id: string;
  msg_type: string;
  payload: unknown;
  timestamp: number;
}

export interface DeviceStatusPayload {
  device_id?: unknown;
  status?: string;
}

export interface EventMap {
  'bootstrap-progress': BootstrapProgress;
  'openclaw-gateway-event': GatewayEventFrame;
  'openclaw-chat-event': GatewayEventFrame<ChatEventPayload>;
  'openclaw-response': GatewayMessage;
  'device-status-changed': DeviceStatusPayload;
}

export type EventName = keyof EventMap;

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

// Shell commands ("plugin:…|…") and application commands travel the same way.
function call<T>(cmd: string, args?: Record<string, unknown>): Promise<T> {
  const b = bridge();
  if (!b) return Promise.reject(NOT_IN_SHELL);
  return b.invoke(cmd, args) as Promise<T>;
}

// Commands without arguments may be called without an object.
type ArgsParam<K extends CommandName> = Record<string, never> extends CommandArgs<K>
  ? [args?: CommandArgs<K>]
  : [args: CommandArgs<K>];

// Resolves with the command's JSON result; rejects with the error value as the command gave it
// (a plain string for command errors).
export function invoke<K extends CommandName>(cmd: K, ...args: ArgsParam<K>): Promise<CommandResult<K>> {
  return call<CommandResult<K>>(cmd, args[0] as Record<string, unknown> | undefined);
}

export async function listen<E extends EventName>(
  event: E,
  handler: (e: ShellEvent<EventMap[E]>) => void,
): Promise<Unlisten> {
  const b = bridge();
  if (!b) throw NOT_IN_SHELL;
  const id = await b.listen(event, handler as (e: ShellEvent) => void);
  return () => b.unlisten(event, id);
}

export const appWindow = {
  startDragging: () => call<void>('plugin:window|start_dragging'),
  minimize: () => call<void>('plugin:window|minimize'),
  maximize: () => call<void>('plugin:window|maximize'),
  toggleMaximize: () => call<void>('plugin:window|toggle_maximize'),
  // Raises a close request, which close handlers may cancel.
  close: () => call<void>('plugin:window|close'),
  // Closes without a close request.
  destroy: () => call<void>('plugin:window|destroy'),
  setTitle: (title: string) => call<void>('plugin:window|set_title', { title }),
  // The handler may call preventDefault() to keep the window open; a request no handler
  // cancels destroys the window.
  onCloseRequested: async (handler: (e: CloseRequestedEvent) => void | Promise<void>): Promise<Unlisten> => {
    const b = bridge();
    if (!b) throw NOT_IN_SHELL;
    return b.onCloseRequested(handler);
  },
};

export const opener = {
  openUrl: (url: string) => call<void>('plugin:opener|open_url', { url }),
  revealItemInDir: (path: string) => call<void>('plugin:opener|reveal_item_in_dir', { path }),
  // Not granted to this page; callers log the refusal.
  openPath: (path: string) => call<void>('plugin:opener|open_path', { path }),
};

export const processOps = {
  exit: (code = 0) => call<void>('plugin:process|exit', { code }),
  relaunch: () => call<void>('plugin:process|restart'),
};

// The version this interface was built as.
export const BUILT_IN_VERSION: string = builtInVersion;

export const app = {
  // Not granted to this page; callers fall back to their own version text.
  getVersion: () => call<string>('plugin:app|version'),
  // The shell's version, else the built-in one.
  versionOrBuiltIn: (): Promise<string> => app.getVersion().catch(() => BUILT_IN_VERSION),
};

// The asset-protocol address of a local file, for <img>, <audio> and <video>.
export function convertFileSrc(path: string): string {
  const b = bridge();
  if (b) return b.convertFileSrc(path);
  return 'asset://localhost/' + encodeURIComponent(path);
}

// The web view's own clipboard.
export const clipboard = {
  writeText: (text: string): Promise<void> => navigator.clipboard.writeText(text),
  readText: (): Promise<string> => navigator.clipboard.readText(),
};

export * as updater from './updater';
