// How the pages write phones, balances and session times.
import { toNumber } from './guards';

// The first run of eleven digits keeps its first three and last four.
export const maskPhone = (phone: string): string => phone.replace(/\d{11}/, (d) => `${d.slice(0, 3)}****${d.slice(7)}`);

export function formatQuota(quota: unknown): string {
  const value = toNumber(quota);
  return Number.isFinite(value) ? `¥${value.toFixed(2)}` : '--';
}

// The balance as the locale writes numbers; "0" while unknown.
export function formatBalance(quota: unknown): string {
  const value = toNumber(quota);
  return Number.isFinite(value) ? value.toLocaleString('zh-CN') : '0';
}

const two = (n: number) => String(n).padStart(2, '0');

export function formatSessionTime(updatedAt: unknown, now: Date = new Date()): string {
  if (typeof updatedAt !== 'number' || !Number.isFinite(updatedAt)) return '刚刚';
  const at = new Date(updatedAt);
  const today = at.getFullYear() === now.getFullYear() && at.getMonth() === now.getMonth() && at.getDate() === now.getDate();
  if (today) return `${two(at.getHours())}:${two(at.getMinutes())}`;
  return at.toLocaleDateString('zh-CN', { month: 'numeric', day: 'numeric' });
}
