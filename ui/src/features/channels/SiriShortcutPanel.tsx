import { useState } from 'react';
import { apiClient } from '../../api/ApiClient';
import { QRCode } from '../../components/QRCode';
import { clipboard } from '../../shell';
import { useAuthStore } from '../session';
import { panelSiriKey, siriKeyOf } from './channelRules';
import { ErrorBox } from './parts';

const SHORTCUT_STEPS = ['扫描二维码并添加快捷指令', '编辑快捷指令，将 ST 替换为专属控制密钥', '设置唤醒词并开始使用'] as const;
const SETUP_STEPS = [
  ['扫码添加快捷指令', '通过 iPhone 相机打开指令安装页'],
  ['填入专属密钥', '将模板中的 ST 替换为你的密钥'],
  ['语音唤起 Siri', '例如“让电脑执行 xxx”'],
] as const;

export function SiriShortcutPanel() {
  const key = useAuthStore((s) => siriKeyOf(s.currentDevice));
  const [error, setError] = useState('');
  const [dialogOpen, setDialogOpen] = useState(false);
  const [loading, setLoading] = useState(false);
  const [shortcutUrl, setShortcutUrl] = useState('');

  const copyKey = async () => {
    setError('');
    if (!key) {
      setError('当前设备尚未生成 Siri 密钥');
      return;
    }
    try {
      await clipboard.writeText(key);
    } catch {
      setError('复制失败，请手动复制');
    }
  };

  const loadShortcut = async () => {
    setError('');
    setLoading(true);
    setShortcutUrl('');
    try {
      const reply = await apiClient.getSiriShortcuts();
      const url = reply?.success ? reply.data?.shortcuts_url : undefined;
      if (url) setShortcutUrl(url);
      else setError(reply?.message || '获取快捷指令失败');
    } catch {
      setError('获取快捷指令失败，请稍后重试');
    } finally {
      setLoading(false);
    }
  };

  const openDialog = () => {
    setDialogOpen(true);
    void loadShortcut();
  };

  return (
    <div className="space-y-4" data-panel="siri">
      {error && !dialogOpen && <ErrorBox>{error}</ErrorBox>}
      <div className="app-card p-6">
        <h3 className="text-base font-semibold">专属控制密钥</h3>
        <p className="mt-1 text-sm text-[var(--app-text-muted)]">请妥善保管该密钥，建议仅在你的 iPhone 快捷指令中使用</p>
        <div className="mt-3 rounded-xl bg-slate-50 px-4 py-3 font-mono text-lg tracking-wide" data-testid="siri-key">
          {panelSiriKey(key)}
        </div>
        <div className="mt-3 flex gap-2">
          <button type="button" className="app-btn-primary" onClick={() => void copyKey()}>
            复制密钥
          </button>
          {/* The backend offers no call that resets a key. */}
          <button type="button" className="app-btn-secondary" disabled title="暂不支持">
            重置密钥
          </button>
        </div>
      </div>

      <div className="app-card flex items-center gap-4 bg-gradient-to-r from-blue-50 to-white p-6">
        <div className="flex-1">
          <h3 className="text-base font-semibold">绑定 Siri</h3>
          <p className="mt-1 text-sm text-[var(--app-text-muted)]">通过快捷指令与 Siri 语音唤醒，快速执行远程控制命令</p>
        </div>
        <button type="button" className="app-btn-primary" onClick={openDialog}>
          查看快捷指令二维码
        </button>
      </div>

      <div className="app-card p-6">
        <h3 className="mb-3 text-base font-semibold">三步完成配置</h3>
        <ol className="grid grid-cols-3 gap-3">
          {SETUP_STEPS.map(([title, hint], i) => (
            <li key={title} className="rounded-xl bg-slate-50 p-3">
              <span className="mb-1 flex h-6 w-6 items-center justify-center rounded-full bg-[var(--app-primary)] text-xs text-white">{i + 1}</span>
              <span className="block text-sm font-medium">{title}</span>
              <span className="block text-xs text-[var(--app-text-muted)]">{hint}</span>
            </li>
          ))}
        </ol>
      </div>

      {dialogOpen && (
        <div className="fixed inset-0 z-40 flex items-center justify-center bg-slate-900/40">
          <div role="dialog" aria-modal="true" aria-labelledby="shortcut-title" className="app-card w-[420px] p-6">
            <div className="flex items-start">
              <h3 id="shortcut-title" className="flex-1 text-lg font-semibold">
                快捷指令二维码
              </h3>
              <button type="button" aria-label="关闭" className="text-xl leading-none text-slate-400" onClick={() => setDialogOpen(false)}>
                ×
              </button>
            </div>
            {loading ? (
              <p className="py-10 text-center text-sm text-[var(--app-text-muted)]">加载中...</p>
            ) : error ? (
              <div className="mt-4 space-y-3">
                <ErrorBox>{error}</ErrorBox>
                <button type="button" className="app-btn-secondary" onClick={() => void loadShortcut()}>
                  重试
                </button>
              </div>
            ) : shortcutUrl ? (
              <div className="mt-4 flex flex-col items-center gap-3">
                <div className="rounded-2xl border border-[var(--app-border)] bg-white p-2">
                  <QRCode value={shortcutUrl} size={210} level="M" quietZone />
                </div>
                <p className="text-sm">使用 iPhone 相机扫描二维码，即可添加快捷指令</p>
                <div className="w-full rounded-xl bg-slate-50 px-4 py-3 text-sm">
                  <div className="mb-1 font-semibold">配置步骤</div>
                  <ol className="list-decimal space-y-0.5 pl-5 text-[var(--app-text-muted)]">
                    {SHORTCUT_STEPS.map((s) => (
                      <li key={s}>{s}</li>
                    ))}
                  </ol>
                </div>
              </div>
            ) : null}
          </div>
        </div>
      )}
    </div>
  );
}
