import { describe, expect, it } from 'vitest';
import { countdownText, remainingMs } from './countdown';

describe('countdown', () => {
  it.each([
    [1001, '2s'],
    [1000, '1s'],
    [1, '1s'],
    [0, '0s'],
  ])('%d ms shows %s', (ms, text) => {
    expect(countdownText(ms)).toBe(text);
  });

  it.each([
    [10_500, 10_000, 500],
    [9_000, 10_000, 0],
    [undefined, 10_000, 0],
    [Number.NaN, 10_000, 0],
  ])('expires %s at %d leaves %d', (expires, now, left) => {
    expect(remainingMs(expires, now)).toBe(left);
  });
});
