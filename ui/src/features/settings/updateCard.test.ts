import { describe, expect, it } from 'vitest';
import { downloadProgress, updateRowTexts, type CardUpdateStatus } from './updateCard';

describe('the update row', () => {
  it.each<[CardUpdateStatus, string, string, boolean]>([
    ['idle', '检查更新', '', false],
    ['checking', '检查更新', '检查中...', true],
    ['available', '立即更新', '新版本 v0.2.33', false],
    ['downloading', '下载中...', '42%', true],
    ['up-to-date', '检查更新', '已是最新', false],
    ['unavailable', '检查更新', '更新源不可用', false],
    ['error', '检查更新', '检查失败', false],
  ])('%s', (status, label, state, disabled) => {
    expect(updateRowTexts(status, '0.2.33', 42)).toEqual({ label, state, disabled });
  });
});

describe('download progress', () => {
  const run = (events: Parameters<ReturnType<typeof downloadProgress>>[0][]) => {
    const seen: number[] = [];
    const onEvent = downloadProgress((p) => seen.push(p));
    events.forEach(onEvent);
    return seen;
  };

  it('adds the chunks up against the total, rounded', () => {
    expect(
      run([
        { event: 'Started', data: { contentLength: 300 } },
        { event: 'Progress', data: { chunkLength: 100 } },
        { event: 'Progress', data: { chunkLength: 101 } },
        { event: 'Progress', data: { chunkLength: 99 } },
        { event: 'Finished' },
      ]),
    ).toEqual([33, 67, 100]);
  });

  it.each([null, 0])('a total of %j reports nothing', (contentLength) => {
    expect(run([{ event: 'Started', data: { contentLength } }, { event: 'Progress', data: { chunkLength: 10 } }, { event: 'Finished' }])).toEqual([]);
  });

  it('a package longer than announced stops at 100', () => {
    expect(run([{ event: 'Started', data: { contentLength: 10 } }, { event: 'Progress', data: { chunkLength: 15 } }])).toEqual([100]);
  });
});
