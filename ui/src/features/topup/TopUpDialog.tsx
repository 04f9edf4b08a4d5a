import { useCallback, useEffect, useRef, useState } from 'react';
import { apiClient } from '../../api/ApiClient';
import { pickDefaultPayMethod, type PayMethod, type PayMethodsInfo } from '../../api/payMethods';
import { QRCode } from '../../components/QRCode';
import { formatBalance } from '../../lib/display';
import { errorText } from '../../lib/errorText';
import { log } from '../../lib/log';
import { useAuthStore } from '../session';
import {
  QR_EXPIRED,
  QR_VALID_SECONDS,
  canConfirm,
  countdownFill,
  countdownUrgent,
  formatCountdown,
  formatYuan,
  isPaid,
  methodMark,
  payAmount,
  topUpRefusal,
  WXPAY,
  WXPAY_REFUSED,
} from './topupRules';

export const COUNTDOWN_TICK_MS = 1000;
export const PAY_POLL_MS = 2000;
export const CLOSE_AFTER_SECONDS = 3;

type Step = 'select' | 'qrcode' | 'success';

const HEADINGS: Record<Step, [string, string]> = {
  select: ['账户充值', '选择金额和支付方式，快速完成充值'],
  qrcode: ['扫码支付', '请使用手机扫码完成支付，系统会自动检测支付结果'],
  success: ['充值成功', '余额已更新，窗口将自动关闭'],
};

function MethodMark({ method }: { method: PayMethod }) {
  const { mark, color } = methodMark(method);
  return (
    <span className="flex h-8 w-8 shrink-0 items-center justify-center rounded-lg text-sm font-semibold text-white" style={{ backgroundColor: color }} aria-hidden>
      {mark}
    </span>
  );
}

export function TopUpDialog({ onClose }: { onClose(): void }) {
  const quota = useAuthStore((s) => s.user?.quota);
  const [step, setStep] = useState<Step>('select');
  const [options, setOptions] = useState<PayMethodsInfo | null>(null);
  const [preset, setPreset] = useState<number | null>(null);
  const [custom, setCustom] = useState('');
  const [method, setMethod] = useState('');
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState('');
  const [payUrl, setPayUrl] = useState('');
  const [secondsLeft, setSecondsLeft] = useState(QR_VALID_SECONDS);
  const [closingIn, setClosingIn] = useState(CLOSE_AFTER_SECONDS);

  const timers = useRef<ReturnType<typeof setInterval>[]>([]);
  // Each order (and the dialog's end) gets a new number: answers for an older one are dropped.
  const order = useRef(0);
  const mounted = useRef(true);
  const onCloseRef = useRef(onClose);
  onCloseRef.current = onClose;

  const stopTimers = useCallback(() => {
    timers.current.forEach(clearInterval);
    timers.current = [];
  }, []);

  const loadOptions = useCallback(async () => {
    setBusy(true);
    setError('');
    try {
      const info = await apiClient.getPayMethods();
      if (!mounted.current) return;
      setOptions(info);
      setPreset(info.amount_options[0] ?? null);
      setMethod(pickDefaultPayMethod(info.pay_methods));
      if (!info.enable_online_topup || info.pay_methods.length === 0) setError('当前暂无可用支付方式');
    } catch (failure) {
      if (mounted.current) setError(errorText(failure) || '加载支付方式失败');
    } finally {
      if (mounted.current) setBusy(false);
    }
  }, []);

  useEffect(() => {
    mounted.current = true;
    void useAuthStore.getState().fetchUserQuota();
    void loadOptions();
    return () => {
      mounted.current = false;
      order.current++;
      stopTimers();
    };
  }, [loadOptions, stopTimers]);

  useEffect(() => {
    if (step !== 'success') return;
    let left = CLOSE_AFTER_SECONDS;
    const timer = setInterval(() => {
      left -= 1;
      setClosingIn(left);
      if (left <= 0) {
        clearInterval(timer);
        onCloseRef.current();
      }
    }, COUNTDOWN_TICK_MS);
    return () => clearInterval(timer);
  }, [step]);

  const amount = payAmount(preset, custom);
  const chosen = options?.pay_methods.find((m) => m.type === method);

  const startTimers = (tradeNo: string, run: number) => {
    let left = QR_VALID_SECONDS;
    let settled = false;
    timers.current = [
      setInterval(() => {
        if (left <= 1) {
          stopTimers();
          left = 0;
          setSecondsLeft(0);
          setError(QR_EXPIRED);
        } else {
          left -= 1;
          setSecondsLeft(left);
        }
      }, COUNTDOWN_TICK_MS),
      setInterval(() => {
        apiClient.checkPayStatus(tradeNo).then(
          (reply) => {
            if (order.current !== run || settled || !isPaid(reply)) return;
            settled = true;
            stopTimers();
            setClosingIn(CLOSE_AFTER_SECONDS);
            setStep('success');
            void useAuthStore.getState().fetchUserQuota();
          },
          (failure: unknown) => log.error('检查支付状态失败:', failure),
        );
      }, PAY_POLL_MS),
    ];
  };

  const confirm = async () => {
    if (!canConfirm(amount, method, busy)) return;
    const refusal = topUpRefusal(amount, method, options);
    if (refusal) {
      setError(refusal);
      return;
    }
    setBusy(true);
    setError('');
    stopTimers();
    const run = ++order.current;
    try {
      const reply = await apiClient.createPay(amount, method);
      if (order.current !== run) return;
      const url = typeof reply?.pay_url === 'string' ? reply.pay_url : '';
      const tradeNo = typeof reply?.trade_no === 'string' ? reply.trade_no : '';
      // An order without its address or number could never be paid or checked.
      if (url === '' || tradeNo === '') throw new Error('');
      setPayUrl(url);
      setSecondsLeft(QR_VALID_SECONDS);
      setStep('qrcode');
      startTimers(tradeNo, run);
    } catch (failure) {
      if (order.current === run) setError(errorText(failure) || '创建支付订单失败');
    } finally {
      if (mounted.current) setBusy(false);
    }
  };

  const back = () => {
    stopTimers();
    order.current++;
    setError('');
    setStep('select');
    setPayUrl('');
    setSecondsLeft(QR_VALID_SECONDS);
  };

  const chooseMethod = (m: PayMethod) => {
    if (m.type === WXPAY) {
      setError(WXPAY_REFUSED);
      return;
    }
    setMethod(m.type);
    setError('');
  };

  const [title, subtitle] = HEADINGS[step];
  const errorLine = error !== '' && (
    <p role="alert" className="text-sm text-red-600" data-testid="topup-error">
      {error}
    </p>
  );

  let body;
  if (step === 'select' && !options) {
    body = busy ? (
      <p className="py-16 text-center text-sm text-[var(--app-text-muted)]">加载支付方式中...</p>
    ) : (
      <div className="flex flex-col items-center gap-3 py-16">
        {errorLine}
        <button type="button" className="app-btn-secondary" onClick={() => void loadOptions()}>
          重新加载
        </button>
      </div>
    );
  } else if (step === 'select' && options) {
    body = (
      <div className="flex gap-5">
        <aside className="w-48 shrink-0 space-y-3">
          <div className="rounded-xl bg-blue-50 p-4">
            <div className="text-xs text-[var(--app-text-muted)]">当前余额</div>
            <div className="mt-1 text-2xl font-semibold" data-testid="topup-balance">
              ¥{formatBalance(quota)}
            </div>
          </div>
          <div className="rounded-xl border border-[var(--app-border)] p-4 text-xs text-[var(--app-text-muted)]">
            <div className="mb-1 font-semibold text-[var(--app-text)]">充值提示</div>
            <p>最低充值金额 ¥{options.min_topup || 0}</p>
            <p>支付成功后余额会自动刷新</p>
            <div className="mt-2 flex flex-wrap gap-1">
              {options.pay_methods.map((m) => (
                <span key={m.type} className="app-tag text-[11px]">
                  {m.name}
                </span>
              ))}
            </div>
          </div>
        </aside>
        <div className="min-w-0 flex-1 space-y-4">
          <section>
            <h3 className="mb-2 text-sm font-semibold">选择充值金额</h3>
            <div className="grid grid-cols-4 gap-2">
              {options.amount_options.map((value) => (
                <button
                  key={value}
                  type="button"
                  data-amount={value}
                  aria-pressed={preset === value}
                  className={`rounded-xl border px-3 py-2 text-sm font-medium ${
                    preset === value ? 'border-blue-500 bg-blue-50 text-blue-700' : 'border-[var(--app-border)] hover:border-blue-300'
                  }`}
                  onClick={() => {
                    setPreset(value);
                    setCustom('');
                    setError('');
                  }}
                >
                  ¥{value}
                </button>
              ))}
            </div>
            <label className="mt-3 block text-sm">
              <span className="mb-1 block text-[var(--app-text-muted)]">自定义金额</span>
              <input
                className="app-input"
                type="number"
                name="custom-amount"
                min={options.min_topup || 0}
                step="0.01"
                placeholder="输入金额"
                value={custom}
                onChange={(e) => {
                  setCustom(e.target.value);
                  setPreset(null);
                  setError('');
                }}
              />
            </label>
          </section>
          <section>
            <h3 className="mb-2 text-sm font-semibold">选择支付方式</h3>
            <div className="grid grid-cols-2 gap-2">
              {options.pay_methods.map((m) => (
                <button
                  key={m.type}
                  type="button"
                  data-method={m.type}
                  aria-pressed={method === m.type}
                  className={`flex items-center gap-3 rounded-xl border px-3 py-2 text-left ${
                    method === m.type ? 'border-blue-500 bg-blue-50' : 'border-[var(--app-border)] hover:border-blue-300'
                  }`}
                  onClick={() => chooseMethod(m)}
                >
                  <MethodMark method={m} />
                  <span className="min-w-0">
                    <span className="block text-sm font-medium">{m.name}</span>
                    <span className="block text-xs text-[var(--app-text-muted)]">{m.min_topup ? `最低 ¥${m.min_topup}` : '支持即时到账'}</span>
                  </span>
                </button>
              ))}
            </div>
          </section>
          {errorLine}
          <div className="flex items-center justify-between border-t border-[var(--app-border)] pt-4">
            <div>
              <div className="text-xs text-[var(--app-text-muted)]">应付金额</div>
              <div className="text-xl font-semibold" data-testid="topup-amount">
                {formatYuan(amount)}
              </div>
            </div>
            <button type="button" className="app-btn-primary" disabled={!canConfirm(amount, method, busy)} onClick={() => void confirm()}>
              {busy ? '处理中...' : '确认充值'}
            </button>
          </div>
        </div>
      </div>
    );
  } else if (step === 'qrcode') {
    const urgent = countdownUrgent(secondsLeft);
    body = (
      <div className="flex gap-6">
        <div className="flex flex-col items-center gap-3 rounded-2xl bg-white p-6 shadow-sm ring-1 ring-[var(--app-border)]" data-testid="pay-qr">
          <QRCode value={payUrl} size={240} level="L" />
          <p className="text-sm text-[var(--app-text-muted)]">请使用{chosen?.name || '支付应用'}扫码</p>
        </div>
        <div className="min-w-0 flex-1 space-y-3">
          <div>
            <div className="text-xs text-[var(--app-text-muted)]">支付金额</div>
            <div className="text-2xl font-semibold">{formatYuan(amount)}</div>
          </div>
          <p className="text-sm">支付方式：{chosen?.name || '在线支付'}</p>
          <div>
            <div className="flex items-center justify-between text-sm">
              <span>二维码有效期</span>
              <span className={urgent ? 'font-semibold text-red-600' : ''} data-testid="qr-countdown" data-urgent={urgent}>
                {formatCountdown(secondsLeft)}
              </span>
            </div>
            <div className="mt-2 h-2 overflow-hidden rounded-full bg-slate-100">
              <div className={`h-full rounded-full ${urgent ? 'bg-red-500' : 'bg-blue-500'}`} style={{ width: `${countdownFill(secondsLeft)}%` }} />
            </div>
            <p className="mt-2 text-xs text-[var(--app-text-muted)]">超时后二维码会失效，可一键重新生成</p>
          </div>
          {errorLine}
          <div className="flex flex-wrap gap-2 pt-2">
            {secondsLeft === 0 && (
              <button type="button" className="app-btn-primary" disabled={busy} onClick={() => void confirm()}>
                {busy ? '生成中...' : '重新生成二维码'}
              </button>
            )}
            <button type="button" className="app-btn-secondary" onClick={back}>
              返回修改金额
            </button>
          </div>
        </div>
      </div>
    );
  } else {
    body = (
      <div className="flex flex-col items-center gap-2 py-12 text-center">
        <span className="flex h-14 w-14 items-center justify-center rounded-full bg-emerald-100 text-2xl text-emerald-600" aria-hidden>
          ✓
        </span>
        <p className="text-lg font-semibold">充值成功</p>
        <p className="text-sm">已成功充值 {formatYuan(amount)}</p>
        <p className="text-sm text-[var(--app-text-muted)]" data-testid="topup-closing">
          {closingIn} 秒后自动关闭
        </p>
      </div>
    );
  }

  return (
    <div className="app-card w-[680px] max-w-full p-6" role="dialog" aria-label={title} data-page="payment" data-topup-step={step}>
      <div className="mb-5 flex items-start gap-3">
        {step === 'qrcode' && (
          <button type="button" className="h-8 w-8 rounded-full text-lg hover:bg-slate-100" aria-label="返回修改金额" onClick={back}>
            ←
          </button>
        )}
        <div className="min-w-0 flex-1">
          <h2 className="text-lg font-semibold">{title}</h2>
          <p className="text-sm text-[var(--app-text-muted)]">{subtitle}</p>
        </div>
        <button type="button" className="h-8 w-8 rounded-full text-lg text-[var(--app-text-muted)] hover:bg-slate-100" aria-label="关闭" onClick={onClose}>
          ×
        </button>
      </div>
      {body}
    </div>
  );
}
