import { describe, expect, it } from 'vitest';
import { downloadProgress } from './downloadProgress';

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
