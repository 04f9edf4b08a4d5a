import { useCallback, useEffect, useRef, useState } from 'react';
import { apiClient } from '../../api/ApiClient';
import { QRCode } from '../../components/QRCode';
import { log } from '../../lib/log';
import { useAuthStore } from '../session';
import {
  expiryMs,
  loginOf,
  messageOf,
  panelBindStatus,
  publicNameOf,
  type BindStatus,
  type PublicAccountQRCode,
} from './channelRules';
import { ErrorBox, LoadingOverlay, QRFrame, UsageBox } from './parts';

export const PUBLIC_ACCOUNT_POLL_MS = 2000;

const USAGE = ['扫描二维码关注公众号', '关注后自动完成绑定', '在公众号发送消息即可远程控制'] as const;

function writeDeviceBind(bound: boolean) {
  const { currentDevice, setCurrentDevice } = useAuthStore.getState();
  if (currentDevice && currentDevice.wechat_bind !== bound) setCurrentDevice({ ...currentDevice, wechat_bind: bound });
}

export function WechatPublicAccountPanel({ onUnbound }: { onUnbound?: () => void }) {
  const [loading, setLoading] = useState(true);
  const [status, setStatus] = useState<BindStatus | null>(null);
  const [error, setError] = useState('');
  const [code, setCode] = useState<PublicAccountQRCode | null>(null);
  const [generating, setGenerating] = useState(false);
  const [expired, setExpired] = useState(false);
  const [loggedIn, setLoggedIn] = useState(false);
  const [confirming, setConfirming] = useState(false);
  const mounted = useRef(true);

  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  const fetchStatus = useCallback(async () => {
    try {
      const next = panelBindStatus(await apiClient.getWechatBindStatus());
      if (!mounted.current) return;
      setStatus(next);
      writeDeviceBind(next.is_bound);
    } catch (e) {
      if (mounted.current) setError(messageOf(e) || '获取绑定状态失败');
    }
  }, []);

  useEffect(() => {
    void fetchStatus().finally(() => mounted.current && setLoading(false));
  }, [fetchStatus]);

  const bound = status?.is_bound === true;

  // The login check: at once and every 2 s while a code is shown and nobody has signed in.
  useEffect(() => {
    if (!code?.scene_id || bound || loggedIn) return;
    const sceneId = code.scene_id;
    let live = true;
    const check = async () => {
      try {
        const login = loginOf(await apiClient.checkWechatLoginStatus(sceneId));
        if (!live || !login) return;
        live = false;
        clearInterval(timer);
        const auth = useAuthStore.getState();
        auth.setToken(login.token);
        auth.setUser(login.user);
        setLoggedIn(true);
        await fetchStatus();
      } catch (e) {
        log.error('检查登录状态失败:', e);
      }
    };
    const timer = setInterval(() => void check(), PUBLIC_ACCOUNT_POLL_MS);
    void check();
    return () => {
      live = false;
      clearInterval(timer);
    };
  }, [code, bound, loggedIn, fetchStatus]);

  // Each code lives as long as the backend says; none that says nothing lives for ever.
  useEffect(() => {
    const ms = code ? expiryMs(code) : null;
    if (ms === null) return;
    const timer = setTimeout(() => {
      setCode(null);
      setExpired(true);
    }, ms);
    return () => clearTimeout(timer);
  }, [code]);

  const requestCode = async () => {
    setGenerating(true);
    setError('');
    try {
      const reply = await apiClient.getWechatLoginQRCode();
      if (!mounted.current) return;
      if (reply?.success && reply.data) {
        setExpired(false);
        setCode({ ...reply.data });
      } else {
        setError(reply?.message || '获取二维码失败');
      }
    } catch (e) {
      if (mounted.current) setError(messageOf(e) || '获取二维码失败');
    } finally {
      if (mounted.current) setGenerating(false);
    }
  };

  const unbind = async () => {
    setConfirming(false);
    setLoading(true);
    setError('');
    try {
      const reply = await apiClient.unbindWechat();
      if (!mounted.current) return;
      if (reply?.success) {
        setStatus((s) => ({ is_bound: false, public_name: s?.public_name }));
        writeDeviceBind(false);
        setLoggedIn(false);
        setCode(null);
        if (onUnbound) onUnbound();
        else await fetchStatus();
      } else {
        setError(reply?.message || '解绑失败');
      }
    } catch (e) {
      if (mounted.current) setError(messageOf(e) || '解绑失败');
    } finally {
      if (mounted.current) setLoading(false);
    }
  };

  const name = publicNameOf(status);
  let view;
  if (bound) {
    view = (
      <div className="space-y-2" data-view="bound">
        <h3 className="text-lg font-semibold">已绑定微信公众号</h3>
        <p className="text-sm text-[var(--app-text-muted)]">您可以通过公众号「{name}」发送消息进行远程控制</p>
        {status?.nickname && <p className="text-sm">绑定账号：{status.nickname}</p>}
        <button type="button" className="app-btn-secondary mt-2" onClick={() => setConfirming(true)}>
          解除绑定
        </button>
      </div>
    );
  } else if (loggedIn) {
    view = (
      <div className="space-y-2" data-view="success">
        <h3 className="text-lg font-semibold text-emerald-700">绑定成功</h3>
        <p className="text-sm text-[var(--app-text-muted)]">请关注公众号「{name}」开始使用公众号控制功能</p>
      </div>
    );
  } else {
    view = (
      <div className="space-y-3" data-view="unbound">
        <h3 className="text-lg font-semibold">扫码绑定微信公众号</h3>
        <p className="text-sm text-[var(--app-text-muted)]">首次绑定需要 1 分钟内完成扫码与确认</p>
        {code ? (
          <div className="flex flex-col items-start gap-3">
            <QRFrame>
              {code.mode === 'proxy' ? (
                <QRCode value={code.qrcode_url ?? ''} size={208} level="H" quietZone />
              ) : (
                <img src={code.qrcode_url} width={208} height={208} alt="微信登录二维码" />
              )}
            </QRFrame>
            <p className="text-sm">{code.mode === 'proxy' ? '请使用微信扫描二维码' : '请使用微信扫描二维码关注公众号'}</p>
            <button type="button" className="app-btn-secondary" disabled={generating} onClick={() => void requestCode()}>
              刷新二维码
            </button>
          </div>
        ) : (
          <>
            {expired && <p className="text-sm text-amber-700">二维码已过期，请刷新</p>}
            <button type="button" className="app-btn-primary" disabled={generating} onClick={() => void requestCode()}>
              {generating ? '生成二维码中...' : '获取绑定二维码'}
            </button>
          </>
        )}
      </div>
    );
  }

  return (
    <div className="relative space-y-4" data-panel="wechat">
      {loading && <LoadingOverlay />}
      {error && <ErrorBox>{error}</ErrorBox>}
      <div className="app-card p-6">{view}</div>
      <UsageBox items={USAGE} />
      {confirming && (
        <div className="fixed inset-0 z-40 flex items-center justify-center bg-slate-900/40">
          <div role="dialog" aria-modal="true" aria-labelledby="unbind-title" className="app-card w-[380px] p-6">
            <h3 id="unbind-title" className="text-lg font-semibold">
              解除公众号绑定
            </h3>
            <p className="mt-2 text-sm text-[var(--app-text-muted)]">解绑后将无法通过公众号远程控制，确定继续吗？</p>
            <div className="mt-6 flex justify-end gap-2">
              <button type="button" className="app-btn-secondary" onClick={() => setConfirming(false)}>
                取消
              </button>
              <button type="button" className="app-btn-primary bg-red-600 hover:bg-red-700" onClick={() => void unbind()}>
                确认解绑
              </button>
            </div>
          </div>
        </div>
      )}
    </div>
  );
}
