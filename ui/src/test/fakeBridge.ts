// A stand-in for the native bridge: it records every call and answers from the test's script.
// Unscripted commands fail as the shell fails an unknown name.
import type { CloseRequestedEvent, ShellEvent } from '../shell';

export type ScriptedAnswer = (args: Record<string, unknown> | undefined) => unknown;

export interface RecordedCall {
  cmd: string;
  args: Record<string, unknown> | undefined;
}

export interface FakeBridge {
  readonly calls: RecordedCall[];
  // Answers every later call of the command.
  answer(cmd: string, answer: ScriptedAnswer): void;
  // The commands called, in order.
  commands(): string[];
  emit(event: string, payload: unknown): void;
  listenerCount(event: string): number;
  // Runs the close handlers as the shell does; a request none cancels destroys the window.
  requestClose(): Promise<{ prevented: boolean }>;
  closeHandlerCount(): number;
}

// Answers: a value, or a rejection with the given error value (a plain text, as commands fail).
export const returns = (value: unknown): ScriptedAnswer => () => value;
export const rejects = (error: unknown): ScriptedAnswer => () => Promise.reject(error);

export interface Deferred<T> {
  promise: Promise<T>;
  resolve(value: T): void;
  reject(error: unknown): void;
}

export function deferred<T = unknown>(): Deferred<T> {
  let resolve!: (value: T) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

export function installFakeBridge(script: Record<string, ScriptedAnswer> = {}): FakeBridge {
  const answers = new Map(Object.entries(script));
  const calls: RecordedCall[] = [];
  const listeners = new Map<string, Map<number, (e: ShellEvent) => void>>();
  const closeHandlers = new Set<(e: CloseRequestedEvent) => void | Promise<void>>();
  let nextId = 1;

  const bridge = {
    invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown> {
      calls.push({ cmd, args });
      const answer = answers.get(cmd);
      if (!answer) return Promise.reject(`command ${cmd} not found`);
      try {
        return Promise.resolve(answer(args));
      } catch (error) {
        return Promise.reject(error);
      }
    },
    async listen(event: string, handler: (e: ShellEvent) => void): Promise<number> {
      calls.push({ cmd: 'plugin:event|listen', args: { event } });
      const id = nextId++;
      if (!listeners.has(event)) listeners.set(event, new Map());
      listeners.get(event)!.set(id, handler);
      return id;
    },
    async unlisten(event: string, id: number): Promise<void> {
      calls.push({ cmd: 'plugin:event|unlisten', args: { event, eventId: id } });
      listeners.get(event)?.delete(id);
    },
    async onCloseRequested(handler: (e: CloseRequestedEvent) => void | Promise<void>) {
      closeHandlers.add(handler);
      return async () => void closeHandlers.delete(handler);
    },
    convertFileSrc: (path: string) => 'asset://localhost/' + encodeURIComponent(path),
  };
  window.__native = bridge;

  return {
    calls,
    answer: (cmd, answer) => void answers.set(cmd, answer),
    commands: () => calls.map((c) => c.cmd),
    emit(event, payload) {
      for (const [id, handler] of Array.from(listeners.get(event) ?? [])) handler({ event, id, payload });
    },
    listenerCount: (event) => listeners.get(event)?.size ?? 0,
    async requestClose() {
      let prevented = false;
      const event = { event: 'window-close-requested', id: 0, payload: null, preventDefault: () => void (prevented = true) };
      for (const handler of Array.from(closeHandlers)) await handler(event);
      if (!prevented) calls.push({ cmd: 'plugin:window|destroy', args: {} });
      return { prevented };
    },
    closeHandlerCount: () => closeHandlers.size,
  };
}

export function removeFakeBridge(): void {
  delete window.__native;
}
