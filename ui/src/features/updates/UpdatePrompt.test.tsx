import { act, fireEvent, render, screen } from '@testing-library/react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { deferred } from '../../test/fakeBridge';
import type { DownloadEvent } from './downloadProgress';
import { FIRST_CHECK_DELAY_MS, UpdatePrompt, type UpdateHandle, type UpdaterApi } from './UpdatePrompt';

beforeEach(() => {
  vi.useFakeTimers();
});

function fakeUpdater(checks: Array<() => Promise<UpdateHandle | null>>, relaunch = vi.fn(async () => {})) {
  const check = vi.fn(() => (checks.shift() ?? (async () => null))());
  return { updater: { check, relaunch } satisfies UpdaterApi, check, relaunch };
}

const update = (install: (onEvent?: (e: DownloadEvent) => void) => Promise<void>, body?: string): UpdateHandle => ({
  version: '0.2.33',
  body,
  downloadAndInstall: install,
});

const afterFirstCheck = async () => {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(FIRST_CHECK_DELAY_MS);
  });
};

const view = () => document.querySelector('[data-update-view]')?.getAttribute('data-update-view') ?? null;

describe('update prompt', () => {
  it('checks once 3 s after mounting and offers a found update with its notes', async () => {
    const { updater, check } = fakeUpdater([async () => update(async () => {}, '修复若干问题')]);
    render(<UpdatePrompt updater={updater} />);
    await act(async () => {
      await vi.advanceTimersByTimeAsync(FIRST_CHECK_DELAY_MS - 1);
    });
    expect(check).not.toHaveBeenCalled();
    await afterFirstCheck();
    expect(check).toHaveBeenCalledTimes(1);
    expect(view()).toBe('available');
    expect(screen.getByText('发现新版本')).toBeTruthy();
    expect(screen.getByText('v0.2.33')).toBeTruthy();
    expect(screen.getByText('修复若干问题')).toBeTruthy();
    fireEvent.click(screen.getByText('稍后提醒'));
    expect(view()).toBeNull();
  });

  // [case, check outcome]
  it.each([
    ['no update', async () => null],
    ['a missing manifest', async () => Promise.reject('the server did not respond with a successful status code 404')],
    ['a network failure', async () => Promise.reject('Error: request timed out')],
  ])('%s opens no dialog', async (_name, outcome) => {
    const { updater } = fakeUpdater([outcome as () => Promise<null>]);
    render(<UpdatePrompt updater={updater} />);
    await afterFirstCheck();
    expect(view()).toBeNull();
  });

  it('downloads with progress, then restarts at once', async () => {
    const install = deferred<void>();
    let emit: (e: DownloadEvent) => void = () => {};
    const { updater, relaunch } = fakeUpdater([
      async () =>
        update((onEvent) => {
          emit = onEvent!;
          return install.promise;
        }),
    ]);
    render(<UpdatePrompt updater={updater} />);
    await afterFirstCheck();
    fireEvent.click(screen.getByText('立即更新'));
    expect(view()).toBe('downloading');
    expect(screen.getByText('正在下载更新')).toBeTruthy();
    act(() => emit({ event: 'Started', data: { contentLength: 400 } }));
    act(() => emit({ event: 'Progress', data: { chunkLength: 101 } }));
    expect(screen.getByTestId('update-percent').textContent).toBe('25%');
    act(() => emit({ event: 'Progress', data: { chunkLength: 200 } }));
    expect(screen.getByTestId('update-percent').textContent).toBe('75%');
    act(() => emit({ event: 'Finished' }));
    expect(screen.getByTestId('update-percent').textContent).toBe('100%');
    await act(async () => install.resolve());
    expect(relaunch).toHaveBeenCalledTimes(1);
    expect(view()).toBe('ready');
    expect(screen.getByText('请手动重启应用以完成更新。')).toBeTruthy();
  });

  it('a download without a known length keeps the percent at 0', async () => {
    let emit: (e: DownloadEvent) => void = () => {};
    const { updater } = fakeUpdater([async () => update((onEvent) => ((emit = onEvent!), new Promise(() => {})))]);
    render(<UpdatePrompt updater={updater} />);
    await afterFirstCheck();
    fireEvent.click(screen.getByText('立即更新'));
    act(() => emit({ event: 'Started', data: { contentLength: null } }));
    act(() => emit({ event: 'Progress', data: { chunkLength: 50 } }));
    expect(screen.getByTestId('update-percent').textContent).toBe('0%');
  });

  // [case, failing step, shown message]
  it.each([
    ['a failed download', 'download', 'signature verification failed', 'signature verification failed'],
    ['a network failure while downloading', 'download', 'Error: connection reset by peer', '下载更新失败，请检查网络后重试'],
    ['a failed restart', 'relaunch', '', '安装更新失败，请稍后重试'],
  ])('%s shows the error view', async (_name, where, failure, shown) => {
    const { updater } = fakeUpdater(
      [async () => update(where === 'download' ? () => Promise.reject(failure) : async () => {})],
      vi.fn(() => (where === 'relaunch' ? Promise.reject(failure) : Promise.resolve())),
    );
    render(<UpdatePrompt updater={updater} />);
    await afterFirstCheck();
    await act(async () => fireEvent.click(screen.getByText('立即更新')));
    expect(view()).toBe('error');
    expect(screen.getByText('更新失败')).toBeTruthy();
    expect(screen.getByText(shown)).toBeTruthy();
  });

  it('"重试" checks again, and a click outside closes only the offer', async () => {
    const { updater, check } = fakeUpdater([
      async () => update(() => Promise.reject('boom')),
      async () => update(async () => {}),
    ]);
    render(<UpdatePrompt updater={updater} />);
    await afterFirstCheck();
    await act(async () => fireEvent.click(screen.getByText('立即更新')));
    fireEvent.click(screen.getByTestId('update-layer'));
    expect(view()).toBe('error');
    await act(async () => fireEvent.click(screen.getByText('重试')));
    expect(check).toHaveBeenCalledTimes(2);
    expect(view()).toBe('available');
    fireEvent.click(screen.getByTestId('update-layer'));
    expect(view()).toBeNull();
  });
});
