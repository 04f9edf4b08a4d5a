import { useEffect, useRef, useState } from 'react';
import { errorText } from '../../lib/errorText';
import { log } from '../../lib/log';
import type { WeixinAccountPayload } from '../../shell';
import {
  acceptWeixinQRCode,
  afterStatusSuccess,
  confirmedAccount,
  messageOf,
  statusFailureError,
  type WeixinQRCode,
} from './channelRules';
import { ErrorBox, QRFrame, UsageBox } from './parts';
import { clearWeixinConfig, getWeixinQRCode, getWeixinQRCodeStatus, isWeixinPluginEnabled, saveWeixinConfig } from './weixinCommands';

export const WEIXIN_POLL_MS = 3000;

const USAGE = ['点击按钮获取微信二维码', '使用微信扫描二维码', '扫描后等待绑定完成', '绑定成功后即可通过微信发送消息控制'] as const;

export function WeixinBindingPanel() {
  const [checking, setChecking] = useState(true);
  const [bound, setBound] = useState(false);
  const [code, setCode] = useState<WeixinQRCode | null>(null);
  const [generating, setGenerating] = useState(false);
  const [error, setError] = useState('');
  // A confirmed sign-in whose save failed, kept so it can be saved again.
  const [unsaved, setUnsaved] = useState<WeixinAccountPayload | null>(null);
  const [saving, setSaving] = useState(false);
  const lastFailure = useRef('');
  // One status request at a time, also across a refreshed code.
  const checkRunning = useRef(false);
  const boundNow = useRef(false);
  const mounted = useRef(true);

  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  const markBound = (value: boolean) => {
    boundNow.current = value;
    setBound(value);
  };

  useEffect(() => {
    void isWeixinPluginEnabled().then((enabled) => {
      log.info('[Weixin] 本地插件状态:', enabled);
      if (!mounted.current) return;
      markBound(enabled);
      setChecking(false);
    });
  }, []);

  // A failed save leaves the panel unbound: the gateway does not have the account.
  const save = async (account: WeixinAccountPayload) => {
    setSaving(true);
    try {
      await saveWeixinConfig(account);
      if (!mounted.current) return;
      setUnsaved(null);
      setError('');
      markBound(true);
    } catch (e) {
      if (!mounted.current) return;
      setUnsaved(account);
      setError(`保存配置失败: ${errorText(e) || '未知错误'}`);
    } finally {
      if (mounted.current) setSaving(false);
    }
  };

  // The status check: at once for each new code and then every 3 s, never two at a time.
  useEffect(() => {
    if (!code) return;
    const qrcode = code.qrcode;
    let live = true;
    const stop = () => {
      live = false;
      clearInterval(timer);
    };
    const check = async () => {
      if (checkRunning.current || !live) return;
      if (boundNow.current) {
        stop();
        return;
      }
      checkRunning.current = true;
      try {
        const reply = await getWeixinQRCodeStatus(qrcode);
        if (!live) return;
        lastFailure.current = '';
        setError(afterStatusSuccess);
        const account = confirmedAccount(reply);
        if (account) {
          stop();
          await save(account);
        }
      } catch (e) {
        if (!live) return;
        const failure = errorText(e);
        if (failure !== lastFailure.current) {
          log.warn('[Weixin] 扫码状态检查失败:', failure);
          lastFailure.current = failure;
        }
        setError((current) => statusFailureError(current, failure));
      } finally {
        checkRunning.current = false;
      }
    };
    const timer = setInterval(() => void check(), WEIXIN_POLL_MS);
    void check();
    return stop;
  }, [code]);

  const requestCode = async () => {
    setGenerating(true);
    setError('');
    setUnsaved(null);
    lastFailure.current = '';
    try {
      const reply = await getWeixinQRCode();
      if (!mounted.current) return;
      const accepted = acceptWeixinQRCode(reply);
      if (accepted) setCode(accepted);
      else setError((typeof reply?.msg === 'string' && reply.msg) || '获取二维码失败');
    } catch (e) {
      if (mounted.current) setError(messageOf(e) || '获取二维码失败');
    } finally {
      if (mounted.current) setGenerating(false);
    }
  };

  const rebind = async () => {
    try {
      await clearWeixinConfig();
      if (!mounted.current) return;
      markBound(false);
      setCode(null);
    } catch (e) {
      if (mounted.current) setError(messageOf(e) || '清除配置失败');
    }
  };

  let view;
  if (checking) {
    view = <p className="text-sm text-[var(--app-text-muted)]">检查绑定状态中...</p>;
  } else if (bound) {
    view = (
      <div className="space-y-2" data-view="bound">
        <h3 className="text-lg font-semibold">微信控制已绑定</h3>
        <p className="text-sm text-[var(--app-text-muted)]">配置已保存到 OpenClaw，重启后即可使用微信控制</p>
        <button type="button" className="app-btn-secondary mt-2" onClick={() => void rebind()}>
          重新绑定
        </button>
      </div>
    );
  } else {
    view = (
      <div className="space-y-3" data-view="unbound">
        <h3 className="text-lg font-semibold">扫码绑定微信</h3>
        <p className="text-sm text-[var(--app-text-muted)]">使用微信扫描二维码完成绑定</p>
        {code ? (
          <div className="flex flex-col items-start gap-3">
            <QRFrame>
              {generating ? (
                <span className="flex items-center gap-2 text-sm text-slate-500">
                  <span className="h-4 w-4 animate-spin rounded-full border-2 border-blue-200 border-t-blue-600" aria-hidden />
                  加载二维码...
                </span>
              ) : code.qrcode_img_base64 ? (
                <img src={code.qrcode_img_base64} width={208} height={208} alt="微信登录二维码" />
              ) : (
                <span className="text-sm text-slate-500">二维码生成失败</span>
              )}
            </QRFrame>
            <p className="text-sm">请使用微信扫描二维码</p>
            <div className="flex gap-2">
              <button type="button" className="app-btn-secondary" disabled={generating || saving} onClick={() => void requestCode()}>
                刷新二维码
              </button>
              {unsaved && (
                <button type="button" className="app-btn-primary" disabled={saving} onClick={() => void save(unsaved)}>
                  {saving ? '保存中...' : '重新保存配置'}
                </button>
              )}
            </div>
          </div>
        ) : (
          <button type="button" className="app-btn-primary" disabled={generating} onClick={() => void requestCode()}>
            {generating ? '生成二维码中...' : '获取绑定二维码'}
          </button>
        )}
      </div>
    );
  }

  return (
    <div className="space-y-4" data-panel="weixin">
      {error && <ErrorBox>{error}</ErrorBox>}
      <div className="app-card p-6">{view}</div>
      <UsageBox items={USAGE} />
    </div>
  );
}
