import { useEffect, useState, type FormEvent, type MouseEvent } from 'react';
import { apiClient } from '../../api/ApiClient';
import { appConfig } from '../../config/appConfig';
import { errorText } from '../../lib/errorText';
import { isDragPress, startWindowDrag } from '../../lib/windowDrag';
import { useSessionStore } from './sessionStore';

export const CODE_COUNTDOWN_SECONDS = 60;

export function LoginPage() {
  const [phone, setPhone] = useState('');
  const [code, setCode] = useState('');
  const [error, setError] = useState('');
  const [busy, setBusy] = useState(false);
  const [sending, setSending] = useState(false);
  const [countdown, setCountdown] = useState(0);

  useEffect(() => {
    if (countdown <= 0) return;
    const timer = setTimeout(() => setCountdown((n) => Math.max(0, n - 1)), 1000);
    return () => clearTimeout(timer);
  }, [countdown]);

  const sendCode = async () => {
    if (phone.length !== 11) {
      setError('请输入正确的手机号');
      return;
    }
    setError('');
    setSending(true);
    try {
      await apiClient.sendCode(phone);
      setCountdown(CODE_COUNTDOWN_SECONDS);
    } catch (e) {
      setError(errorText(e) || '发送验证码失败');
    } finally {
      setSending(false);
    }
  };

  const submit = async (event: FormEvent) => {
    event.preventDefault();
    setError('');
    setBusy(true);
    try {
      await useSessionStore.getState().signIn(phone, code);
    } catch (e) {
      setError(errorText(e) || '登录失败');
    } finally {
      setBusy(false);
    }
  };

  // Caught before the element under the pointer: only the background moves the window.
  const onPressCapture = (event: MouseEvent) => {
    if (isDragPress(event.button, event.target)) startWindowDrag();
  };

  const brandLetter = appConfig.productName.slice(0, 1).toUpperCase();
  const codeLabel = sending ? '发送中...' : countdown > 0 ? `${countdown}s` : '获取验证码';

  return (
    <div className="flex h-full w-full items-center justify-center p-6" onMouseDownCapture={onPressCapture} data-testid="login-page">
      <div className="app-card animate-fadeIn w-full max-w-[420px] p-8" data-no-window-drag>
        <div className="mb-6 flex items-center gap-3">
          <div className="flex h-11 w-11 items-center justify-center rounded-2xl bg-[var(--app-primary)] text-lg font-semibold text-white">
            {brandLetter}
          </div>
          <div>
            <h1 className="text-xl font-semibold">{appConfig.productName} 智能控制台</h1>
            <p className="text-sm text-[var(--app-text-muted)]">欢迎回来，继续你的 AI 工作流</p>
          </div>
        </div>
        <h2 className="text-lg font-semibold">登录账号</h2>
        <p className="mb-4 text-sm text-[var(--app-text-muted)]">未注册手机号验证后自动创建账号</p>
        {error && (
          <div role="alert" className="mb-4 rounded-xl border border-red-200 bg-red-50 px-4 py-3 text-sm text-red-600">
            {error}
          </div>
        )}
        <form onSubmit={submit} className="space-y-4">
          <label className="block">
            <span className="mb-1.5 block text-sm font-medium">手机号</span>
            <input
              className="app-input"
              type="tel"
              name="phone"
              required
              maxLength={11}
              placeholder="请输入手机号"
              value={phone}
              onChange={(e) => setPhone(e.target.value)}
            />
          </label>
          <label className="block">
            <span className="mb-1.5 block text-sm font-medium">验证码</span>
            <span className="flex gap-2">
              <input
                className="app-input"
                type="text"
                name="code"
                required
                maxLength={6}
                placeholder="请输入验证码"
                value={code}
                onChange={(e) => setCode(e.target.value)}
              />
              {/* One width for every label, so the field beside it never jumps. */}
              <button
                type="button"
                className="app-btn-secondary w-32 shrink-0 whitespace-nowrap px-3 tabular-nums"
                disabled={sending || countdown > 0}
                onClick={() => void sendCode()}
              >
                {codeLabel}
              </button>
            </span>
          </label>
          <button type="submit" className="app-btn-primary w-full gap-2" disabled={busy}>
            {busy && <span className="h-4 w-4 animate-spin rounded-full border-2 border-white/40 border-t-white" aria-hidden />}
            {busy ? '登录中...' : '登录'}
          </button>
        </form>
      </div>
    </div>
  );
}
