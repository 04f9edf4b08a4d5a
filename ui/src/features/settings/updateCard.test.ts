import { describe, expect, it } from 'vitest';
import { updateRowTexts, type CardUpdateStatus } from './updateCard';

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
