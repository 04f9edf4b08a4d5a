import { act, renderHook } from '@testing-library/react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { deferred } from '../../test/fakeBridge';
import type { DownloadEvent, UpdateHandle, UpdaterApi } from '../updates';
import { useUpdateCard } from './useUpdateCard';

beforeEach(() => {
  vi.spyOn(console, 'warn').mockImplementation(() => {});
});

type Check = () => Promise<UpdateHandle | null>;

function fakeUpdater(checks: Check[], relaunch = vi.fn(async () => {})) {
  const check = vi.fn(() => (checks.shift() ?? (async () => null))());
  return { updater: { check, relaunch } satisfies UpdaterApi, check, relaunch };
}

const offer = (install: (onEvent?: (e: DownloadEvent) => void) => Promise<void> = async () => {}): UpdateHandle => ({
  version: '0.2.33',
  downloadAndInstall: install,
});

async function mounted(checks: Check[], relaunch?: ReturnType<typeof vi.fn>) {
  const fake = fakeUpdater(checks, relaunch as never);
  const view = renderHook(() => useUpdateCard(fake.updater));
  await act(async () => {});
  return { ...fake, view, state: () => view.result.current };
}

const press = async (view: { result: { current: ReturnType<typeof useUpdateCard> } }) => {
  await act(async () => view.result.current.primaryAction());
};

describe('the update card', () => {
  it('the silent check on mount offers a found update', async () => {
    const { state, check } = await mounted([async () => offer()]);
    expect(check).toHaveBeenCalledTimes(1);
    expect(state()).toMatchObject({ status: 'available', version: '0.2.33', message: '' });
  });

  it.each([
    ['no update', async () => null],
    ['a failure', async () => Promise.reject('Error: request timed out')],
  ])('the silent check with %s leaves the card idle', async (_case, outcome) => {
    const { state } = await mounted([outcome as Check]);
    expect(state()).toMatchObject({ status: 'idle', version: '', message: '' });
  });

  it('a failed silent check is only logged', async () => {
    await mounted([async () => Promise.reject('connection refused')]);
    expect(console.warn).toHaveBeenCalledWith('[Settings] 自动检查更新失败:', 'connection refused');
  });

  // [case, manual check outcome, status, message]
  it.each<[string, Check, string, string]>([
    ['nothing newer', async () => null, 'up-to-date', ''],
    ['a missing manifest', async () => Promise.reject('Error: Could not fetch a valid release JSON from the remote'), 'unavailable', '更新源暂不可用，或尚未发布更新清单'],
    ['no package for this platform', async () => Promise.reject(new Error('None of the fallback platforms were found')), 'unavailable', '公开更新清单里还没有当前平台的安装包。若刚上传了平台分片，请确认同版本的公开 update.json 已发布。'],
    ['a network failure', async () => Promise.reject('dns error'), 'error', '网络异常，暂时无法检查更新'],
    ['another failure', async () => Promise.reject('error: bad signature'), 'error', 'bad signature'],
  ])('a manual check finding %s', async (_case, outcome, status, message) => {
    const { view, state } = await mounted([async () => null, outcome]);
    await press(view);
    expect(state()).toMatchObject({ status, message });
  });

  it('a manual check shows "checking" and refuses a second press meanwhile', async () => {
    const pending = deferred<UpdateHandle | null>();
    const { view, state, check } = await mounted([async () => null, () => pending.promise]);
    await press(view);
    expect(state().status).toBe('checking');
    await press(view);
    expect(check).toHaveBeenCalledTimes(2);
    await act(async () => pending.resolve(offer()));
    expect(state()).toMatchObject({ status: 'available', version: '0.2.33' });
  });

  it('installs an offered update with its progress, then restarts', async () => {
    const download = deferred<void>();
    let report: ((e: DownloadEvent) => void) | undefined;
    const relaunch = vi.fn(async () => {});
    const { view, state, check } = await mounted(
      [async () => offer((onEvent) => ((report = onEvent), download.promise))],
      relaunch,
    );
    await press(view);
    expect(state()).toMatchObject({ status: 'downloading', progress: 0 });
    await act(async () => {
      report!({ event: 'Started', data: { contentLength: 200 } });
      report!({ event: 'Progress', data: { chunkLength: 50 } });
    });
    expect(state().progress).toBe(25);
    await act(async () => download.resolve());
    expect(relaunch).toHaveBeenCalledTimes(1);
    expect(check).toHaveBeenCalledTimes(1);
    expect(state().status).toBe('downloading');
  });

  it('a download without a total stays at 0 % until it ends', async () => {
    const download = deferred<void>();
    let report: ((e: DownloadEvent) => void) | undefined;
    const { view, state } = await mounted([async () => offer((onEvent) => ((report = onEvent), download.promise))]);
    await press(view);
    await act(async () => {
      report!({ event: 'Started', data: { contentLength: null } });
      report!({ event: 'Progress', data: { chunkLength: 4096 } });
    });
    expect(state().progress).toBe(0);
  });

  // [case, download, restart, message]
  it.each<[string, () => Promise<void>, () => Promise<void>, string]>([
    ['a reset connection', async () => Promise.reject('Error: connection reset by peer'), async () => {}, '下载更新失败，请检查网络后重试'],
    ['a failed install', async () => Promise.reject(new Error('signature mismatch')), async () => {}, 'signature mismatch'],
    ['a failure without text', async () => Promise.reject(''), async () => {}, '安装更新失败，请稍后重试'],
    ['a failed restart', async () => {}, async () => Promise.reject('restart refused'), 'restart refused'],
  ])('%s ends in "error" with its text', async (_case, install, restart, message) => {
    const { view, state } = await mounted([async () => offer(install)], vi.fn(restart));
    await press(view);
    expect(state()).toMatchObject({ status: 'error', message });
  });

  it('after a failed install a press checks again', async () => {
    const { view, state, check } = await mounted([async () => offer(async () => Promise.reject('timeout')), async () => null]);
    await press(view);
    await press(view);
    expect(check).toHaveBeenCalledTimes(2);
    expect(state().status).toBe('up-to-date');
  });
});
