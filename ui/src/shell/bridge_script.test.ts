import { describe, expect, it, vi } from 'vitest';
// The script the native window injects into the page, loaded from the very file it embeds.
import bridgeSource from '../../../src/shell/webkit/bridge.js?raw';

type Answer = { ok: true; value: unknown } | { ok: false; error: unknown };
type Message = { cmd: string; args: Record<string, unknown> };

interface Native {
  invoke(cmd: string, args?: unknown): Promise<unknown>;
  listen(event: string, handler: (e: unknown) => unknown): Promise<number>;
  unlisten(event: string, id: number): Promise<unknown>;
  onCloseRequested(handler: (e: { preventDefault(): void }) => unknown): Promise<() => Promise<unknown>>;
  convertFileSrc(path: string): string;
  __deliver(text: string): void;
}

// A page window whose native port answers each message from `answer` and records it.
function loadBridge(answer: (m: Message) => Answer = () => ({ ok: true, value: null })) {
  const sent: Message[] = [];
  const secrets: string[] = [];
  const pageshow: ((e: { persisted: boolean }) => void)[] = [];
  const win: Record<string, unknown> = {
    addEventListener: (type: string, fn: (e: { persisted: boolean }) => void) => {
      if (type === 'pageshow') pageshow.push(fn);
    },
    webkit: {
      messageHandlers: {
        __brontal: {
          // The bridge sends JSON text it made itself, with its secret.
          postMessage: (text: string) => {
            const { secret, ...m } = JSON.parse(text) as Message & { secret: string };
            secrets.push(secret);
            sent.push(m);
            return Promise.resolve(JSON.stringify(answer(m)));
          },
        },
      },
    },
  };
  new Function('window', bridgeSource)(win);
  const showAgain = (persisted: boolean) => pageshow.forEach((fn) => fn({ persisted }));
  return { win, sent, secrets, showAgain, native: win.__native as Native };
}

const cmds = (sent: Message[]) => sent.map((m) => m.cmd);

describe('bridge script', () => {
  it('installs one frozen interface, and none outside the native window', () => {
    const { win, native } = loadBridge();
    expect(Object.isFrozen(native)).toBe(true);
    const d = Object.getOwnPropertyDescriptor(win, '__native');
    expect(d).toMatchObject({ writable: false, configurable: false, enumerable: false });
    new Function('window', bridgeSource)(win); // a second run keeps the first
    expect(win.__native).toBe(native);

    const bare: Record<string, unknown> = {};
    new Function('window', bridgeSource)(bare);
    expect(bare.__native).toBeUndefined();
  });

  it('resolves with the value and rejects with the plain error value', async () => {
    const { native, sent } = loadBridge((m) =>
      m.cmd === 'get_connection_status'
        ? { ok: true, value: { status: 'disconnected' } }
        : { ok: false, error: 'command ' + m.cmd + ' not found' },
    );
    await expect(native.invoke('get_connection_status')).resolves.toEqual({ status: 'disconnected' });
    await expect(native.invoke('nope', { a: 1 })).rejects.toBe('command nope not found');
    expect(sent).toEqual([
      { cmd: 'get_connection_status', args: {} },
      { cmd: 'nope', args: { a: 1 } },
    ]);
  });

  it('delivers batches to listeners in order, past a handler that throws', async () => {
    const { native, sent } = loadBridge();
    const seen: unknown[] = [];
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    const first = await native.listen('progress', (e) => seen.push(['a', e]));
    const second = await native.listen('progress', () => {
      throw new Error('handler broke');
    });
    const third = await native.listen('other', (e) => seen.push(['c', e]));
    expect(sent.slice(0, 2)).toEqual([
      { cmd: 'plugin:event|listen', args: { event: 'progress', handler: first } },
      { cmd: 'plugin:event|listen', args: { event: 'progress', handler: second } },
    ]);

    native.__deliver(JSON.stringify([['progress', { step: 1 }], ['unheard', 0], ['other', 'x'], ['progress', 2]]));
    expect(seen).toEqual([
      ['a', { event: 'progress', id: first, payload: { step: 1 } }],
      ['c', { event: 'other', id: third, payload: 'x' }],
      ['a', { event: 'progress', id: first, payload: 2 }],
    ]);
    expect(error).toHaveBeenCalledTimes(2);

    await native.unlisten('progress', first);
    await native.unlisten('progress', first); // already gone: nothing is sent
    expect(sent.at(-1)).toEqual({ cmd: 'plugin:event|unlisten', args: { event: 'progress', eventId: first } });
    expect(cmds(sent).filter((c) => c === 'plugin:event|unlisten')).toHaveLength(1);
    native.__deliver(JSON.stringify([['progress', 3]]));
    expect(seen).toHaveLength(3);
  });

  it('forgets a listener whose listen was refused', async () => {
    const { native } = loadBridge(() => ({ ok: false, error: 'event.listen not allowed. Command not found' }));
    const seen: unknown[] = [];
    await expect(native.listen('e', (e) => seen.push(e))).rejects.toBe('event.listen not allowed. Command not found');
    native.__deliver(JSON.stringify([['e', 1]]));
    expect(seen).toEqual([]);
  });

  it('destroys the window after a close request unless a handler prevents it', async () => {
    const { native, sent } = loadBridge();
    let prevent = true;
    const stop = await native.onCloseRequested((e) => {
      if (prevent) e.preventDefault();
    });
    await native.onCloseRequested(() => {}); // a second handler shares the one listener
    expect(cmds(sent)).toEqual(['plugin:event|listen']);

    const closeRequest = () => native.__deliver(JSON.stringify([['window-close-requested', null]]));
    closeRequest();
    await new Promise((r) => setTimeout(r, 0));
    expect(cmds(sent)).not.toContain('plugin:window|destroy');

    prevent = false;
    closeRequest();
    await vi.waitFor(() => expect(cmds(sent)).toContain('plugin:window|destroy'));

    await stop();
    expect(cmds(sent)).not.toContain('plugin:event|unlisten'); // one handler is left
  });

  it('stops listening for close requests when the last handler goes', async () => {
    const { native, sent } = loadBridge();
    const stop = await native.onCloseRequested(() => {});
    const id = sent[0].args.handler;
    await stop();
    expect(sent.at(-1)).toEqual({ cmd: 'plugin:event|unlisten', args: { event: 'window-close-requested', eventId: id } });
  });

  it('sends every message with the one secret it was given', async () => {
    const { native, secrets } = loadBridge();
    await native.invoke('a');
    await native.listen('e', () => {});
    expect(secrets).toEqual(['__BRONTAL_BRIDGE_SECRET__', '__BRONTAL_BRIDGE_SECRET__']);
  });

  it('rejects, without sending, arguments that JSON cannot carry', async () => {
    const { native, sent } = loadBridge();
    const cyclic: Record<string, unknown> = {};
    cyclic.self = cyclic;
    const cases: [unknown, string][] = [
      [{ f: () => 1 }, 'a function cannot be sent as JSON'],
      [{ s: Symbol('x') }, 'a symbol cannot be sent as JSON'],
      [{ n: 10n }, 'a bigint cannot be sent as JSON'],
      [{ list: [new Map()] }, 'Map cannot be sent as JSON'],
      [{ node: document.createElement('div') }, 'HTMLDivElement cannot be sent as JSON'],
      [cyclic, 'invalid args for command `c`: '],
    ];
    for (const [args, error] of cases)
      await expect(native.invoke('c', args)).rejects.toContain(error);
    expect(sent).toEqual([]);
    // What JSON does carry goes as JSON has it.
    await native.invoke('c', { d: new Date(0), u: undefined, s: new String('x'), nan: NaN });
    expect(sent).toEqual([{ cmd: 'c', args: { d: '1970-01-01T00:00:00.000Z', s: 'x', nan: null } }]);
  });

  it('listens again for every listener when the back-forward cache gives the page back', async () => {
    const { native, sent, showAgain } = loadBridge();
    const a = await native.listen('e', () => {});
    const b = await native.listen('e', () => {});
    const c = await native.listen('f', () => {});
    await native.unlisten('f', c);
    showAgain(false); // a page loaded anew has no listeners to restore
    showAgain(true);
    await Promise.resolve();
    expect(sent.slice(-2)).toEqual([
      { cmd: 'plugin:event|listen', args: { event: 'e', handler: a } },
      { cmd: 'plugin:event|listen', args: { event: 'e', handler: b } },
    ]);
    expect(sent.filter((m) => m.cmd === 'plugin:event|listen')).toHaveLength(5);
  });

  it('turns a local path into an asset address with every reserved character escaped', () => {
    const { native } = loadBridge();
    expect(native.convertFileSrc('/home/u/a b#1?.png')).toBe('asset://localhost/%2Fhome%2Fu%2Fa%20b%231%3F.png');
  });
});
