import { cleanup } from '@testing-library/react';
import { afterEach, vi } from 'vitest';
import { resetLogoutGuard } from '../api/logoutBus';
import { removeFakeBridge } from './fakeBridge';

afterEach(() => {
  cleanup();
  vi.useRealTimers();
  localStorage.clear();
  removeFakeBridge();
  resetLogoutGuard();
});
