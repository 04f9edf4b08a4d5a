// The top-up dialog's rules: the amount to pay, the checks before an order, the QR code's
// countdown and the payment methods' marks.
import type { PayMethod, PayMethodsInfo } from '../../api/payMethods';
import { isObject, toNumber } from '../../lib/guards';

export const QR_VALID_SECONDS = 120;
export const URGENT_SECONDS = 20;
export const WXPAY = 'wxpay';
export const WXPAY_REFUSED = '微信充值暂不支持，请选择其他支付方式';
export const QR_EXPIRED = '二维码已过期，请重新生成';
export const CENTS_ONLY = '充值金额最多保留两位小数';

// The preset when one is chosen and non-zero, else the typed amount when it is a non-zero number.
export function payAmount(preset: number | null, custom: string): number {
  if (preset !== null && Number.isFinite(preset) && preset !== 0) return preset;
  const typed = toNumber(custom);
  return Number.isFinite(typed) && typed !== 0 ? typed : 0;
}

export const canConfirm = (amount: number, method: string, busy: boolean): boolean => !busy && amount > 0 && method !== '';

// An amount the order can carry exactly: the backend counts in cents.
const isWholeCents = (amount: number): boolean => Math.abs(Math.round(amount * 100) - amount * 100) < 1e-6;

// The reason no order may be created, in the order the dialog checks them; null when it may.
export function topUpRefusal(amount: number, methodType: string, options: PayMethodsInfo | null): string | null {
  if (methodType === WXPAY) return WXPAY_REFUSED;
  if (!isWholeCents(amount)) return CENTS_ONLY;
  const method = options?.pay_methods.find((m) => m.type === methodType);
  const methodMin = toNumber(method?.min_topup);
  if (method && Number.isFinite(methodMin) && amount < methodMin) return `${method.name}最低充值金额为 ¥${methodMin}`;
  const min = options?.min_topup ?? 0;
  if (min > 0 && amount < min) return `最低充值金额为 ¥${min}`;
  return null;
}

export const isPaid = (reply: unknown): boolean => isObject(reply) && (reply.status === 'success' || reply.paid === true);

// 2:00 down to 0:00.
export function formatCountdown(seconds: number): string {
  const s = Math.max(0, Math.floor(seconds));
  return `${Math.floor(s / 60)}:${String(s % 60).padStart(2, '0')}`;
}

export const countdownUrgent = (seconds: number): boolean => seconds <= URGENT_SECONDS;

export const countdownFill = (seconds: number): number => Math.min(100, Math.max(0, (seconds / QR_VALID_SECONDS) * 100));

export const formatYuan = (amount: number): string => `¥${amount.toFixed(2)}`;

export function methodMark(method: PayMethod): { mark: string; color: string } {
  if (method.type === 'alipay') return { mark: '支', color: '#1677FF' };
  if (method.type === WXPAY) return { mark: '微', color: '#07C160' };
  const first = Array.from(method.name.trim())[0];
  return { mark: first ?? '?', color: method.color || '#64748b' };
}
