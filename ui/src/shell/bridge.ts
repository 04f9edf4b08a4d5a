// The native transport: the only code that touches the bridge the window injects. Outside the
// desktop shell (tests, a plain browser) every call fails with "not running in the desktop shell".
import type {
  BootstrapProgress,
  CommandArgs,
  CommandName,
  CommandResult,
  ShellCommandArgs,
  ShellCommandName,
  ShellCommandResult,
} from './commands';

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

// The events the page listens to; modules of this folder add their own.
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

export const nativeBridge = (): NativeBridge | undefined =>
  typeof window === 'undefined' ? undefined : window.__native;

export const isInShell = (): boolean => nativeBridge() !== undefined;

function call<T>(cmd: string, args?: Record<string, unknown>): Promise<T> {
  const b = nativeBridge();
  if (!b) return Promise.reject(NOT_IN_SHELL);
  return b.invoke(cmd, args) as Promise<T>;
}

// Commands without arguments may be called without an object.
type ArgsParam<A> = Record<string, never> extends A ? [args?: A] : [args: A];

// Each resolves with the command's JSON result and rejects with the error value as the command
// gave it (a plain string for command errors).
export function invoke<K extends CommandName>(cmd: K, ...args: ArgsParam<CommandArgs<K>>): Promise<CommandResult<K>> {
  return call<CommandResult<K>>(cmd, args[0] as Record<string, unknown> | undefined);
}

export function shellCommand<K extends ShellCommandName>(
  cmd: K,
  ...args: ArgsParam<ShellCommandArgs<K>>
): Promise<ShellCommandResult<K>> {
  return call<ShellCommandResult<K>>(cmd, args[0] as Record<string, unknown> | undefined);
}

// Commands of the shell's script interface that this page is not granted: the shell refuses
// them, and the callers fall back.
export type UngrantedCommand = 'plugin:app|version' | 'plugin:opener|open_path';

export function callUngranted<T>(cmd: UngrantedCommand, args?: Record<string, unknown>): Promise<T> {
  return call<T>(cmd, args);
}

export async function listen<E extends EventName>(
  event: E,
  handler: (e: ShellEvent<EventMap[E]>) => void,
): Promise<Unlisten> {
  const b = nativeBridge();
  if (!b) throw NOT_IN_SHELL;
  const id = await b.listen(event, handler as (e: ShellEvent) => void);
  return () => b.unlisten(event, id);
}
