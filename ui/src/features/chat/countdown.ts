// An approval's countdown.
export const COUNTDOWN_TICK_MS = 300;

export function remainingMs(expiresAtMs: unknown, nowMs: number): number {
  const expires = typeof expiresAtMs === 'number' && Number.isFinite(expiresAtMs) ? expiresAtMs : 0;
  return Math.max(0, expires - nowMs);
}

// Whole seconds, rounded up.
export const countdownText = (remaining: number): string => `${Math.ceil(Math.max(0, remaining) / 1000)}s`;
