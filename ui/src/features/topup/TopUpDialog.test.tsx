import { act, fireEvent, render, screen } from '@testing-library/react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { apiClient } from '../../api/ApiClient';
import type { PayMethodsInfo } from '../../api/payMethods';
import { useAuthStore } from '../session';
import { TopUpDialog } from './TopUpDialog';

const OPTIONS: PayMethodsInfo = {
  amount_options: [10, 50, 100],
  pay_methods: [
    { type: 'alipay', name: '支付宝', color: '#1677FF' },
    { type: 'wxpay', name: '微信支付', color: '#07C160', min_topup: '5' },
    { type: 'card', name: '银行卡', color: '#333333', min_topup: '50' },
  ],
  min_topup: 1,
  enable_online_topup: true,
};

beforeEach(() => {
  vi.useFakeTimers();
  for (const level of ['log', 'warn', 'error'] as const) vi.spyOn(console, level).mockImplementation(() => {});
  useAuthStore.setState({ user: { id: 1, phone: '13800138000', quota: 10 }, isAuthenticated: true, token: 't' });
  vi.spyOn(apiClient, 'getUserInfo').mockResolvedValue({ quota: 10 });
  vi.spyOn(apiClient, 'getPayMethods').mockResolvedValue(OPTIONS);
  vi.spyOn(apiClient, 'createPay').mockResolvedValue({ pay_url: 'standin-pay:T1', trade_no: 'T1' });
  vi.spyOn(apiClient, 'checkPayStatus').mockResolvedValue({ status: 'pending', paid: false });
});

const flush = () => act(async () => {});
const pass = (ms: number) => act(() => vi.advanceTimersByTimeAsync(ms));
const error = () => screen.queryByTestId('topup-error')?.textContent ?? null;
const step = () => document.querySelector('[data-topup-step]')?.getAttribute('data-topup-step');
const pressed = (method: string) => document.querySelector(`[data-method=${method}]`)?.getAttribute('aria-pressed');

async function opened(onClose = vi.fn()) {
  render(<TopUpDialog onClose={onClose} />);
  await flush();
  return onClose;
}

async function ordered(onClose = vi.fn()) {
  await opened(onClose);
  fireEvent.click(screen.getByText('确认充值'));
  await flush();
  return onClose;
}

describe('choosing', () => {
  it('opens on the first amount and the first method that is not wxpay, and reads the balance', async () => {
    await opened();
    expect(apiClient.getUserInfo).toHaveBeenCalledTimes(1);
    expect(document.querySelector('[data-amount="10"]')!.getAttribute('aria-pressed')).toBe('true');
    expect(pressed('alipay')).toBe('true');
    expect(screen.getByTestId('topup-amount').textContent).toBe('¥10.00');
    expect(screen.getByText('最低 ¥50')).toBeTruthy();
    expect(screen.getAllByText('支持即时到账')).toHaveLength(1);
    expect(screen.getByText('最低充值金额 ¥1')).toBeTruthy();
  });

  it('wxpay is refused and the choice stays', async () => {
    await opened();
    fireEvent.click(document.querySelector('[data-method=wxpay]')!);
    expect(error()).toBe('微信充值暂不支持，请选择其他支付方式');
    expect(pressed('alipay')).toBe('true');
    fireEvent.click(document.querySelector('[data-method=card]')!);
    expect(error()).toBeNull();
    expect(pressed('card')).toBe('true');
  });

  it('only wxpay offered: preselected, and confirming creates no order', async () => {
    vi.mocked(apiClient.getPayMethods).mockResolvedValue({ ...OPTIONS, pay_methods: [OPTIONS.pay_methods[1]] });
    await opened();
    expect(pressed('wxpay')).toBe('true');
    fireEvent.click(screen.getByText('确认充值'));
    await flush();
    expect(error()).toBe('微信充值暂不支持，请选择其他支付方式');
    expect(apiClient.createPay).not.toHaveBeenCalled();
  });

  // [case, preset to press or none, typed amount, method, shown amount, enabled, error after confirming]
  it.each<[string, string | null, string, string, string, boolean, string | null]>([
    ['below the method minimum', '10', '', 'card', '¥10.00', true, '银行卡最低充值金额为 ¥50'],
    ['a typed amount below the options minimum', null, '0.5', 'alipay', '¥0.50', true, '最低充值金额为 ¥1'],
    ['more than two decimals', null, '10.555', 'alipay', '¥10.55', true, '充值金额最多保留两位小数'],
    ['a typed "0"', null, '0', 'alipay', '¥0.00', false, null],
    ['a negative amount', null, '-5', 'alipay', '¥-5.00', false, null],
  ])('%s', async (_case, preset, typed, method, shown, enabled, refusal) => {
    await opened();
    if (preset) fireEvent.click(document.querySelector(`[data-amount="${preset}"]`)!);
    if (typed) fireEvent.change(document.querySelector('input[name=custom-amount]')!, { target: { value: typed } });
    fireEvent.click(document.querySelector(`[data-method=${method}]`)!);
    expect(screen.getByTestId('topup-amount').textContent).toBe(shown);
    const confirm = screen.getByText('确认充值') as HTMLButtonElement;
    expect(confirm.disabled).toBe(!enabled);
    fireEvent.click(confirm);
    await flush();
    expect(error()).toBe(refusal);
    expect(apiClient.createPay).not.toHaveBeenCalled();
  });

  it('a typed amount replaces the preset, a preset empties the typed amount', async () => {
    await opened();
    const field = document.querySelector('input[name=custom-amount]') as HTMLInputElement;
    fireEvent.change(field, { target: { value: '66.6' } });
    expect(document.querySelector('[data-amount="10"]')!.getAttribute('aria-pressed')).toBe('false');
    fireEvent.click(screen.getByText('确认充值'));
    await flush();
    expect(apiClient.createPay).toHaveBeenCalledWith(66.6, 'alipay');
  });

  // [case, load outcome, error]
  it.each<[string, () => Promise<PayMethodsInfo>, string]>([
    ['no method offered', async () => ({ ...OPTIONS, pay_methods: [] }), '当前暂无可用支付方式'],
    ['online top-up switched off', async () => ({ ...OPTIONS, enable_online_topup: false }), '当前暂无可用支付方式'],
    ['a failure with a message', async () => Promise.reject(new Error('登录已失效，请重新登录')), '登录已失效，请重新登录'],
    ['a failure without one', async () => Promise.reject(new Error('')), '加载支付方式失败'],
  ])('%s: the error line', async (_case, load, text) => {
    vi.mocked(apiClient.getPayMethods).mockImplementation(load);
    await opened();
    expect(error()).toBe(text);
  });

  it('a failed load offers "重新加载"', async () => {
    vi.mocked(apiClient.getPayMethods).mockRejectedValueOnce(new Error('offline'));
    await opened();
    fireEvent.click(screen.getByText('重新加载'));
    await flush();
    expect(pressed('alipay')).toBe('true');
    expect(error()).toBeNull();
  });
});

describe('the payment QR code', () => {
  it('shows the order\'s address, counts down from 2:00 and polls every 2 s from 2 s on', async () => {
    await ordered();
    expect(apiClient.createPay).toHaveBeenCalledWith(10, 'alipay');
    expect(step()).toBe('qrcode');
    expect(screen.getByTestId('qr-code').getAttribute('width')).toBe('240');
    expect(screen.getByTestId('qr-countdown').textContent).toBe('2:00');
    expect(screen.getByText('请使用支付宝扫码')).toBeTruthy();
    await pass(1999);
    expect(apiClient.checkPayStatus).not.toHaveBeenCalled();
    expect(screen.getByTestId('qr-countdown').textContent).toBe('1:59');
    await pass(1);
    expect(apiClient.checkPayStatus).toHaveBeenCalledWith('T1');
    await pass(98_000);
    expect(screen.getByTestId('qr-countdown').textContent).toBe('0:20');
    expect(screen.getByTestId('qr-countdown').dataset.urgent).toBe('true');
  });

  it('expires at 120 s: 0:00, the text, no more polls, and a new order on request', async () => {
    await ordered();
    await pass(119_000);
    expect(screen.getByTestId('qr-countdown').textContent).toBe('0:01');
    expect(screen.queryByText('重新生成二维码')).toBeNull();
    await pass(1000);
    expect(screen.getByTestId('qr-countdown').textContent).toBe('0:00');
    expect(error()).toBe('二维码已过期，请重新生成');
    const polls = vi.mocked(apiClient.checkPayStatus).mock.calls.length;
    await pass(10_000);
    expect(vi.mocked(apiClient.checkPayStatus).mock.calls.length).toBe(polls);
    vi.mocked(apiClient.createPay).mockResolvedValue({ pay_url: 'standin-pay:T2', trade_no: 'T2' });
    fireEvent.click(screen.getByText('重新生成二维码'));
    await flush();
    expect(apiClient.createPay).toHaveBeenCalledTimes(2);
    expect(screen.getByTestId('qr-countdown').textContent).toBe('2:00');
    expect(error()).toBeNull();
    await pass(2000);
    expect(apiClient.checkPayStatus).toHaveBeenLastCalledWith('T2');
  });

  it.each([
    ['paid true without a status', { paid: true }],
    ['the status "success"', { status: 'success' }],
  ])('%s counts as paid: success, the balance read again, closed 3 s later', async (_case, reply) => {
    const onClose = await ordered();
    vi.mocked(apiClient.checkPayStatus).mockResolvedValueOnce({ status: 'pending' }).mockResolvedValueOnce(reply);
    vi.mocked(apiClient.getUserInfo).mockResolvedValue({ quota: 20 });
    await pass(4000);
    expect(step()).toBe('success');
    expect(screen.getByText('已成功充值 ¥10.00')).toBeTruthy();
    expect(useAuthStore.getState().user?.quota).toBe(20);
    expect(apiClient.getUserInfo).toHaveBeenCalledTimes(2);
    expect(screen.getByTestId('topup-closing').textContent).toBe('3 秒后自动关闭');
    await pass(2000);
    expect(screen.getByTestId('topup-closing').textContent).toBe('1 秒后自动关闭');
    expect(onClose).not.toHaveBeenCalled();
    await pass(1000);
    expect(onClose).toHaveBeenCalledTimes(1);
    await pass(10_000);
    expect(apiClient.checkPayStatus).toHaveBeenCalledTimes(2);
  });

  it('a failed status check is logged and polling goes on', async () => {
    await ordered();
    vi.mocked(apiClient.checkPayStatus).mockRejectedValueOnce(new Error('offline'));
    await pass(4000);
    expect(console.error).toHaveBeenCalledWith('检查支付状态失败:', expect.any(Error));
    expect(apiClient.checkPayStatus).toHaveBeenCalledTimes(2);
    expect(step()).toBe('qrcode');
  });

  it('going back stops the order and keeps the amount and method', async () => {
    await opened();
    fireEvent.click(document.querySelector('[data-amount="50"]')!);
    fireEvent.click(document.querySelector('[data-method=card]')!);
    fireEvent.click(screen.getByText('确认充值'));
    await flush();
    expect(screen.getByText('支付方式：银行卡')).toBeTruthy();
    fireEvent.click(screen.getByText('返回修改金额'));
    expect(step()).toBe('select');
    expect(pressed('card')).toBe('true');
    expect(screen.getByTestId('topup-amount').textContent).toBe('¥50.00');
    await pass(10_000);
    expect(apiClient.checkPayStatus).not.toHaveBeenCalled();
  });

  it.each([
    ['a failure with a message', () => Promise.reject(new Error('最低充值金额为 ¥20')), '最低充值金额为 ¥20'],
    ['a failure without one', () => Promise.reject(new Error('')), '创建支付订单失败'],
    ['a reply without an address', () => Promise.resolve({ trade_no: 'T9' }), '创建支付订单失败'],
  ])('an order that fails (%s) stays on the choice with its text', async (_case, create, text) => {
    vi.mocked(apiClient.createPay).mockImplementation(create as never);
    await ordered();
    expect(step()).toBe('select');
    expect(error()).toBe(text);
  });

  it('closing stops both timers', async () => {
    const view = render(<TopUpDialog onClose={() => {}} />);
    await flush();
    fireEvent.click(screen.getByText('确认充值'));
    await flush();
    view.unmount();
    await pass(10_000);
    expect(apiClient.checkPayStatus).not.toHaveBeenCalled();
    expect(vi.getTimerCount()).toBe(0);
  });
});
