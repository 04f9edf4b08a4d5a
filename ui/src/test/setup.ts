import { afterEach, vi } from 'vitest';
import { resetLogoutGuard } from '../api/logoutBus';
import { removeFakeBridge } from './fakeBridge';

afterEach(() => {
  vi.useRealTimers();
  localStorage.clear();
  removeFakeBridge();
  resetLogoutGuard();
});
