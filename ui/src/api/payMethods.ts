import { isObject, toNumber } from '../lib/guards';

export interface PayMethod {
  type: string;
  name: string;
  color: string;
  min_topup?: string;
}

export interface PayMethodsInfo {
  amount_options: number[];
  pay_methods: PayMethod[];
  min_topup: number;
  enable_online_topup: boolean;
}

const DEFAULT_COLOR = '#64748b';

function normalizePayMethod(entry: unknown): PayMethod | null {
  if (!isObject(entry) || typeof entry.type !== 'string' || entry.type.trim() === '') return null;
  const type = entry.type.trim();
  const method: PayMethod = {
    type,
    name: typeof entry.name === 'string' && entry.name.trim() !== '' ? entry.name.trim() : type,
    color: typeof entry.color === 'string' && entry.color.trim() !== '' ? entry.color : DEFAULT_COLOR,
  };
  if (typeof entry.min_topup === 'string') method.min_topup = entry.min_topup;
  else if (typeof entry.min_topup === 'number') method.min_topup = String(entry.min_topup);
  return method;
}

export function normalizePayMethodsInfo(reply: unknown): PayMethodsInfo {
  const source = isObject(reply) ? (isObject(reply.data) ? reply.data : reply) : {};
  const amounts = Array.isArray(source.amount_options) ? source.amount_options : [];
  const methods = Array.isArray(source.pay_methods) ? source.pay_methods : [];
  const pay_methods = methods.flatMap((m) => {
    const method = normalizePayMethod(m);
    return method ? [method] : [];
  });
  const minTopup = toNumber(source.min_topup);
  return {
    amount_options: amounts.map(toNumber).filter(Number.isFinite),
    pay_methods,
    min_topup: Number.isFinite(minTopup) ? minTopup : 0,
    enable_online_topup:
      typeof source.enable_online_topup === 'boolean' ? source.enable_online_topup : pay_methods.length > 0,
  };
}

export function pickDefaultPayMethod(methods: readonly PayMethod[]): string {
  return methods.find((m) => m.type !== 'wxpay')?.type ?? methods[0]?.type ?? '';
}
