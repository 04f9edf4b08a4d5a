import { afterEach, describe, expect, it, vi } from 'vitest';
import { NOT_IN_SHELL, appWindow, convertFileSrc, invoke, listen, opener } from './index';

afterEach(() => {
  delete window.__native;
});

const fakeBridge = (invokeImpl: (cmd: string, args?: Record<string, unknown>) => Promise<unknown>) => {
  const bridge = {
    invoke: vi.fn(invokeImpl),
    listen: vi.fn(async () => 7),
    unlisten: vi.fn(async () => undefined),
    onCloseRequested: vi.fn(async () => async () => undefined),
    convertFileSrc: (p: string) => 'asset://localhost/' + encodeURIComponent(p),
  };
  window.__native = bridge;
  return bridge;
};

describe('shell module', () => {
  it('fails every call outside the desktop shell', async () => {
    await expect(invoke('get_connection_status')).rejects.toBe(NOT_IN_SHELL);
    await expect(listen('x', () => {})).rejects.toBe(NOT_IN_SHELL);
  });

  it('passes a command error through as the plain value', async () => {
    fakeBridge(() => Promise.reject('invalid args `runId` for command `abort_chat`: boom'));
    const err = await invoke('abort_chat').catch((e: unknown) => e);
    expect(err).toBe('invalid args `runId` for command `abort_chat`: boom');
  });

  it('routes window and opener operations as shell commands', async () => {
    const b = fakeBridge(async () => null);
    await appWindow.setTitle('Brontal');
    await appWindow.startDragging();
    await opener.openUrl('https://example.com');
    expect(b.invoke.mock.calls).toEqual([
      ['plugin:window|set_title', { title: 'Brontal' }],
      ['plugin:window|start_dragging', undefined],
      ['plugin:opener|open_url', { url: 'https://example.com' }],
    ]);
  });

  it('unlistens with the id the bridge gave', async () => {
    const b = fakeBridge(async () => null);
    const stop = await listen('bootstrap-progress', () => {});
    await stop();
    expect(b.unlisten).toHaveBeenCalledWith('bootstrap-progress', 7);
  });

  it('encodes the whole path into the asset address', () => {
    expect(convertFileSrc('/home/u/a b#1.png')).toBe('asset://localhost/%2Fhome%2Fu%2Fa%20b%231.png');
  });
});
