import { describe, expect, it, vi } from 'vitest';
import { installFakeBridge, rejects, returns } from '../test/fakeBridge';
import {
  BUILT_IN_VERSION,
  NOT_IN_SHELL,
  app,
  appWindow,
  convertFileSrc,
  invoke,
  listen,
  opener,
  processOps,
} from './index';

describe('bridge module', () => {
  it('fails every call outside the desktop shell', async () => {
    await expect(invoke('get_connection_status')).rejects.toBe(NOT_IN_SHELL);
    await expect(listen('bootstrap-progress', () => {})).rejects.toBe(NOT_IN_SHELL);
    await expect(appWindow.minimize()).rejects.toBe(NOT_IN_SHELL);
  });

  it('passes a command error through as the plain value', async () => {
    installFakeBridge({ abort_chat: rejects('invalid args `runId` for command `abort_chat`: boom') });
    const err = await invoke('abort_chat', { runId: 'r' }).catch((e: unknown) => e);
    expect(err).toBe('invalid args `runId` for command `abort_chat`: boom');
  });

  it('routes window, opener and process operations as shell commands', async () => {
    const calls = [
      ['plugin:window|set_title', { title: 'Brontal' }, () => appWindow.setTitle('Brontal')],
      ['plugin:window|start_dragging', undefined, () => appWindow.startDragging()],
      ['plugin:window|toggle_maximize', undefined, () => appWindow.toggleMaximize()],
      ['plugin:window|destroy', undefined, () => appWindow.destroy()],
      ['plugin:opener|open_url', { url: 'https://example.com' }, () => opener.openUrl('https://example.com')],
      ['plugin:opener|reveal_item_in_dir', { path: '/tmp/a' }, () => opener.revealItemInDir('/tmp/a')],
      ['plugin:process|restart', undefined, () => processOps.relaunch()],
    ] as const;
    const script = Object.fromEntries(calls.map(([cmd]) => [cmd, returns(null)]));
    const b = installFakeBridge(script);
    for (const [, , run] of calls) await run();
    expect(b.calls).toEqual(calls.map(([cmd, args]) => ({ cmd, args })));
  });

  it('unlistens with the id the bridge gave', async () => {
    const b = installFakeBridge();
    const seen: unknown[] = [];
    const stop = await listen('bootstrap-progress', (e) => seen.push(e.payload));
    b.emit('bootstrap-progress', { step: 'ready', message: 'ok', status: 'done' });
    await stop();
    b.emit('bootstrap-progress', { step: 'ready', message: 'again', status: 'done' });
    expect(seen).toEqual([{ step: 'ready', message: 'ok', status: 'done' }]);
    expect(b.listenerCount('bootstrap-progress')).toBe(0);
  });

  it('falls back to the built-in version when the shell refuses the version query', async () => {
    installFakeBridge({ 'plugin:app|version': rejects('plugin:app|version not allowed') });
    await expect(app.versionOrBuiltIn()).resolves.toBe('0.2.32');
    expect(BUILT_IN_VERSION).toBe('0.2.32');
    installFakeBridge({ 'plugin:app|version': returns('1.2.3') });
    await expect(app.versionOrBuiltIn()).resolves.toBe('1.2.3');
  });

  it('encodes the whole path into the asset address', () => {
    expect(convertFileSrc('/home/u/a b#1.png')).toBe('asset://localhost/%2Fhome%2Fu%2Fa%20b%231.png');
  });

  it('uses the web view clipboard', async () => {
    const writeText = vi.fn(async () => undefined);
    vi.stubGlobal('navigator', { clipboard: { writeText, readText: async () => 'back' } });
    const { clipboard } = await import('./index');
    await clipboard.writeText('hello');
    expect(writeText).toHaveBeenCalledWith('hello');
    await expect(clipboard.readText()).resolves.toBe('back');
  });
});
