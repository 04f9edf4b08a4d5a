import { describe, expect, it } from 'vitest';
import type { PayMethodsInfo } from '../../api/payMethods';
import {
  CENTS_ONLY,
  WXPAY_REFUSED,
  canConfirm,
  countdownFill,
  countdownUrgent,
  formatCountdown,
  isPaid,
  methodMark,
  payAmount,
  topUpRefusal,
} from './topupRules';

const options = (min_topup: number, methods: PayMethodsInfo['pay_methods']): PayMethodsInfo => ({
  amount_options: [10, 50],
  pay_methods: methods,
  min_topup,
  enable_online_topup: true,
});
const alipay = { type: 'alipay', name: '支付宝', color: '#1677FF' };
const card = { type: 'card', name: '银行卡', color: '#333', min_topup: '50' };

describe('the amount to pay', () => {
  it.each<[number | null, string, number]>([
    [50, '', 50],
    [50, '30', 50],
    [0, '30', 30],
    [null, '12.5', 12.5],
    [null, ' 8 ', 8],
    [null, '0', 0],
    [null, '', 0],
    [null, 'abc', 0],
    [null, '-5', -5],
    [null, '10.555', 10.555],
  ])('preset %j and typed %j pay %j', (preset, typed, amount) => {
    expect(payAmount(preset, typed)).toBe(amount);
  });

  it.each<[number, string, boolean, boolean]>([
    [10, 'alipay', false, true],
    [0, 'alipay', false, false],
    [-5, 'alipay', false, false],
    [10, '', false, false],
    [10, 'alipay', true, false],
  ])('%j by %j (busy %j) may be confirmed: %j', (amount, method, busy, allowed) => {
    expect(canConfirm(amount, method, busy)).toBe(allowed);
  });
});

describe('the checks before an order, in their order', () => {
  // [case, amount, method, options, refusal]
  it.each<[string, number, string, PayMethodsInfo, string | null]>([
    ['wxpay, whatever the amount', 1000, 'wxpay', options(0, [{ type: 'wxpay', name: '微信支付', color: '' }]), WXPAY_REFUSED],
    ['wxpay before the cents', 10.555, 'wxpay', options(0, []), WXPAY_REFUSED],
    ['more than two decimals', 10.555, 'alipay', options(0, [alipay]), CENTS_ONLY],
    ['cents are fine', 10.56, 'alipay', options(0, [alipay]), null],
    ['a tenth that floats inexactly', 10.1, 'alipay', options(0, [alipay]), null],
    ['below the method minimum', 30, 'card', options(10, [card]), '银行卡最低充值金额为 ¥50'],
    ['at the method minimum', 50, 'card', options(10, [card]), null],
    ['below the options minimum without a method minimum', 5, 'alipay', options(10, [alipay]), '最低充值金额为 ¥10'],
    ['the method minimum is checked first', 5, 'card', options(10, [card]), '银行卡最低充值金额为 ¥50'],
    ['a method minimum that is no number is passed over', 5, 'odd', options(0, [{ ...card, type: 'odd', min_topup: 'abc' }]), null],
    ['no options minimum', 0.01, 'alipay', options(0, [alipay]), null],
  ])('%s', (_case, amount, method, opts, refusal) => {
    expect(topUpRefusal(amount, method, opts)).toBe(refusal);
  });
});

describe('the order', () => {
  it.each([
    [{ status: 'success' }, true],
    [{ paid: true }, true],
    [{ status: 'pending', paid: false }, false],
    [{ paid: 'true' }, false],
    [null, false],
    ['success', false],
  ])('%j counts as paid: %j', (reply, paid) => {
    expect(isPaid(reply)).toBe(paid);
  });

  it.each([
    [120, '2:00', false, 100],
    [119, '1:59', false, (119 / 120) * 100],
    [61, '1:01', false, (61 / 120) * 100],
    [21, '0:21', false, 17.5],
    [20, '0:20', true, (20 / 120) * 100],
    [9, '0:09', true, 7.5],
    [0, '0:00', true, 0],
    [-3, '0:00', true, 0],
    [200, '3:20', false, 100],
  ])('%j s left reads %j (red: %j), bar %j %', (seconds, text, urgent, fill) => {
    expect([formatCountdown(seconds), countdownUrgent(seconds), countdownFill(seconds)]).toEqual([text, urgent, fill]);
  });

  it.each([
    [{ type: 'alipay', name: 'x', color: '#000' }, { mark: '支', color: '#1677FF' }],
    [{ type: 'wxpay', name: 'x', color: '#000' }, { mark: '微', color: '#07C160' }],
    [{ type: 'card', name: '银行卡', color: '#123456' }, { mark: '银', color: '#123456' }],
    [{ type: 'card', name: '', color: '' }, { mark: '?', color: '#64748b' }],
  ])('method %j is marked %j', (method, mark) => {
    expect(methodMark(method)).toEqual(mark);
  });
});
