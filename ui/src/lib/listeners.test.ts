import { beforeEach, describe, expect, it, vi } from 'vitest';
import { disposeListener, disposeListenerPromise } from './listeners';

beforeEach(() => {
  vi.spyOn(console, 'warn').mockImplementation(() => {});
});

const gone = [
  "undefined is not an object (evaluating 'listeners[eventId].handlerId')",
  "Cannot read properties of undefined (reading 'handlerId')",
];

describe('disposing subscriptions', () => {
  it('calls the function and ignores a missing one', () => {
    const stop = vi.fn();
    disposeListener(stop, 'x');
    disposeListener(undefined, 'x');
    expect(stop).toHaveBeenCalledTimes(1);
  });

  it.each(gone)('ignores the shell complaint %j, thrown or rejected', async (text) => {
    disposeListener(() => {
      throw new Error(text);
    }, 'a');
    disposeListener(() => Promise.reject(new Error(text)), 'b');
    await disposeListenerPromise(Promise.reject(new Error(text)), 'c');
    await Promise.resolve();
    expect(console.warn).not.toHaveBeenCalled();
  });

  it('warns about any other failure with the name', async () => {
    disposeListener(() => {
      throw new Error('boom');
    }, 'exec approval listener');
    disposeListener(() => Promise.reject('async boom'), 'device status');
    await disposeListenerPromise(Promise.reject('no bridge'), 'progress');
    await new Promise((r) => setTimeout(r, 0));
    expect(vi.mocked(console.warn).mock.calls.map((c) => c[0]).sort()).toEqual([
      'Failed to dispose listener for device status',
      'Failed to dispose listener for exec approval listener',
      'Failed to resolve listener for progress',
    ]);
  });

  it('waits for a pending subscription before disposing it', async () => {
    const stop = vi.fn();
    await disposeListenerPromise(Promise.resolve(stop), 'x');
    await disposeListenerPromise(undefined, 'y');
    expect(stop).toHaveBeenCalledTimes(1);
  });
});
