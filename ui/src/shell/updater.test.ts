import { afterEach, describe, expect, it, vi } from 'vitest';
import { updater } from './index';
import type { DownloadEvent } from './updater';

type Handler = (e: { event: string; id: number; payload: unknown }) => void;

afterEach(() => {
  delete window.__native;
});

// A bridge whose download commands send the given progress payloads, before or after answering.
const fakeBridge = (answers: Record<string, unknown>, progress: unknown[] = [], late: unknown[] = []) => {
  const handlers = new Map<number, Handler>();
  let nextId = 1;
  const send = (payload: unknown) => handlers.forEach((h, id) => h({ event: 'updater-download-progress', id, payload }));
  const bridge = {
    invoke: vi.fn(async (cmd: string) => {
      const answer = answers[cmd];
      if (answer instanceof Error) throw answer.message;
      if (cmd.includes('download')) {
        progress.forEach(send);
        setTimeout(() => late.forEach(send), 10);
      }
      return answer;
    }),
    listen: vi.fn(async (_event: string, h: Handler) => {
      handlers.set(nextId, h);
      return nextId++;
    }),
    unlisten: vi.fn(async (_event: string, id: number) => void handlers.delete(id)),
    onCloseRequested: vi.fn(),
    convertFileSrc: (p: string) => p,
  };
  window.__native = bridge;
  return { bridge, handlers };
};

const offer = { rid: 3, currentVersion: '0.2.32', version: '0.2.33', date: '2026-12-20T08:00:00Z', body: 'Faster' };

describe('updater', () => {
  it('checks for an update or nothing', async () => {
    const { bridge } = fakeBridge({ 'plugin:updater|check': offer });
    const update = await updater.check();
    expect(update).toMatchObject({ rid: 3, version: '0.2.33', currentVersion: '0.2.32', body: 'Faster' });
    expect(bridge.invoke).toHaveBeenCalledWith('plugin:updater|check', undefined);
    fakeBridge({ 'plugin:updater|check': null });
    expect(await updater.check()).toBeNull();
  });

  it('rejects with the shell text the error texts classify', async () => {
    fakeBridge({ 'plugin:updater|check': new Error('the update endpoint did not respond with a successful status code (404 Not Found)') });
    await expect(updater.check()).rejects.toBe('the update endpoint did not respond with a successful status code (404 Not Found)');
  });

  it('passes this update\'s progress to the callback and stops listening once answered', async () => {
    const { bridge, handlers } = fakeBridge(
      { 'plugin:updater|check': offer, 'plugin:updater|download_and_install': null },
      [
        { rid: 3, event: 'Started', data: { contentLength: 10 } },
        { rid: 9, event: 'Progress', data: { chunkLength: 99 } },
        { rid: 3, event: 'Progress', data: { chunkLength: 4 } },
        { rid: 3, event: 'Progress', data: { chunkLength: 6 } },
        { rid: 3, event: 'Finished' },
      ],
      [{ rid: 3, event: 'Progress', data: { chunkLength: 1 } }],
    );
    const update = (await updater.check())!;
    const seen: DownloadEvent[] = [];
    await update.downloadAndInstall((e) => seen.push(e));
    expect(seen).toEqual([
      { event: 'Started', data: { contentLength: 10 } },
      { event: 'Progress', data: { chunkLength: 4 } },
      { event: 'Progress', data: { chunkLength: 6 } },
      { event: 'Finished' },
    ]);
    expect(bridge.invoke).toHaveBeenCalledWith('plugin:updater|download_and_install', { rid: 3 });
    expect(handlers.size).toBe(0);
  });

  it('stops listening when the download fails', async () => {
    const { handlers } = fakeBridge({
      'plugin:updater|check': offer,
      'plugin:updater|download': new Error('network error while downloading the update: timed out'),
    });
    const update = (await updater.check())!;
    await expect(update.download(() => {})).rejects.toMatch('network error');
    expect(handlers.size).toBe(0);
  });

  it('installs a downloaded update and relaunches', async () => {
    const { bridge } = fakeBridge({ 'plugin:updater|check': offer, 'plugin:updater|install': null, 'plugin:process|restart': null });
    await (await updater.check())!.install();
    await updater.relaunch();
    expect(bridge.invoke.mock.calls.slice(1)).toEqual([
      ['plugin:updater|install', { rid: 3 }],
      ['plugin:process|restart', undefined],
    ]);
  });
});
