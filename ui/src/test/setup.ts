import { afterEach, vi } from 'vitest';
import { removeFakeBridge } from './fakeBridge';

afterEach(() => {
  vi.useRealTimers();
  localStorage.clear();
  removeFakeBridge();
});
