import { beforeEach, expect, it, vi } from 'vitest';
import { CLOSE_PAINT_DELAY_MS, CLOSE_RESET_MS, createCloseHandler } from './closeHandling';

beforeEach(() => {
  vi.useFakeTimers();
  vi.spyOn(console, 'error').mockImplementation(() => {});
});

const request = () => ({ preventDefault: vi.fn() });

function setup(close: () => Promise<void> = async () => {}) {
  const overlay: boolean[] = [];
  const closeFn = vi.fn(close);
  const handle = createCloseHandler(closeFn, (shown) => overlay.push(shown));
  return { handle, overlay, closeFn };
}

it('cancels the request, shows the overlay, closes after the paint delay and lets the next request pass', async () => {
  const { handle, overlay, closeFn } = setup();
  const first = request();
  handle(first);
  expect(first.preventDefault).toHaveBeenCalled();
  expect(overlay).toEqual([true]);
  await vi.advanceTimersByTimeAsync(CLOSE_PAINT_DELAY_MS - 1);
  expect(closeFn).not.toHaveBeenCalled();
  await vi.advanceTimersByTimeAsync(1);
  expect(closeFn).toHaveBeenCalledTimes(1);
  const raised = request();
  handle(raised);
  expect(raised.preventDefault).not.toHaveBeenCalled();
});

it('two quick requests start one closing', async () => {
  const { handle, overlay, closeFn } = setup();
  const a = request();
  const b = request();
  handle(a);
  handle(b);
  expect(b.preventDefault).toHaveBeenCalled();
  await vi.advanceTimersByTimeAsync(CLOSE_PAINT_DELAY_MS);
  expect(closeFn).toHaveBeenCalledTimes(1);
  expect(overlay).toEqual([true]);
});

it('a window still open after the reset time hides the overlay and starts over at the next request', async () => {
  const { handle, overlay, closeFn } = setup();
  handle(request());
  await vi.advanceTimersByTimeAsync(CLOSE_PAINT_DELAY_MS + CLOSE_RESET_MS - 1);
  expect(overlay).toEqual([true]);
  await vi.advanceTimersByTimeAsync(1);
  expect(overlay).toEqual([true, false]);
  const again = request();
  handle(again);
  expect(again.preventDefault).toHaveBeenCalled();
  expect(overlay).toEqual([true, false, true]);
  await vi.advanceTimersByTimeAsync(CLOSE_PAINT_DELAY_MS);
  expect(closeFn).toHaveBeenCalledTimes(2);
});

it('a failed close resets at once and cancels the reset timer', async () => {
  const { handle, overlay } = setup(() => Promise.reject('refused'));
  handle(request());
  await vi.advanceTimersByTimeAsync(CLOSE_PAINT_DELAY_MS);
  expect(overlay).toEqual([true, false]);
  expect(console.error).toHaveBeenCalledWith('Failed to close window:', 'refused');
  await vi.advanceTimersByTimeAsync(CLOSE_RESET_MS);
  expect(overlay).toEqual([true, false]);
  const next = request();
  handle(next);
  expect(next.preventDefault).toHaveBeenCalled();
});
