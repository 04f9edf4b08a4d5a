import { useState } from 'react';
import { apiClient, type DeviceRecord, type WorkerConnectToken } from '../../api/ApiClient';
import { errorText } from '../../lib/errorText';
import { log } from '../../lib/log';
import { clipboard } from '../../shell';
import { InfoTip } from './InfoTip';
import { parseExpiryHours } from './nodesView';

// Creates a worker connection secret; the reply lives only in this component's state, so it is
// shown once and gone when the page is left.
export function WorkerSecretSection({ device }: { device: DeviceRecord | null }) {
  const [label, setLabel] = useState('');
  const [hours, setHours] = useState('');
  const [creating, setCreating] = useState(false);
  const [reply, setReply] = useState<WorkerConnectToken | null>(null);
  const [error, setError] = useState('');
  const [copyNote, setCopyNote] = useState('');

  const create = async () => {
    if (!device || creating) return;
    const expiry = parseExpiryHours(hours);
    if ('error' in expiry) {
      setError(expiry.error);
      return;
    }
    setCreating(true);
    setError('');
    setCopyNote('');
    setReply(null);
    try {
      setReply(await apiClient.createWorkerConnectToken(device.id, { label, hours: expiry.hours }));
    } catch (failure) {
      setError(errorText(failure) || '生成连接密钥失败');
    } finally {
      setCreating(false);
    }
  };

  const copy = async () => {
    if (!reply) return;
    try {
      await clipboard.writeText(reply.secret);
      setCopyNote('已复制');
    } catch (failure) {
      log.warn('[Nodes] Failed to copy worker connect secret:', errorText(failure));
      setCopyNote('复制失败');
    }
  };

  return (
    <section className="app-card space-y-4 p-5" data-testid="worker-secret">
      <div className="flex items-center gap-2">
        <h2 className="text-base font-semibold">Worker 节点接入</h2>
        <InfoTip
          tone="sky"
          content={
            <>
              <span className="block">先在当前主节点设备上生成一条 Secret，再复制到远端 worker 配置。</span>
              <span className="block">首次连接成功后，gateway 会把 worker 设备自动绑定到当前主节点设备。</span>
              <span className="block">Secret 只在本次结果中展示一次，生成后建议立即复制。</span>
            </>
          }
        />
      </div>
      <div className="rounded-xl bg-slate-50 px-4 py-3 text-sm">
        <div className="text-xs text-[var(--app-text-muted)]">当前主节点设备</div>
        <div className="font-medium">{device?.device_name || '未就绪'}</div>
        <div className="text-xs text-[var(--app-text-muted)]">bridge_device_id: {device ? String(device.id) : '-'}</div>
      </div>
      <div className="grid grid-cols-2 gap-3">
        <label className="block text-sm">
          <span className="mb-1 block font-medium">备注</span>
          <input className="app-input" name="worker-label" placeholder="例如：深圳工位 Mac mini" value={label} onChange={(e) => setLabel(e.target.value)} />
        </label>
        <label className="block text-sm">
          <span className="mb-1 block font-medium">有效期小时数</span>
          <input
            className="app-input"
            name="worker-hours"
            inputMode="numeric"
            placeholder="留空表示不过期，填 72 表示 72 小时"
            value={hours}
            onChange={(e) => setHours(e.target.value)}
          />
        </label>
      </div>
      {error !== '' && (
        <p role="alert" className="text-sm text-red-600" data-testid="worker-secret-error">
          {error}
        </p>
      )}
      <button type="button" className="app-btn-primary" disabled={!device || creating} onClick={() => void create()}>
        {creating ? '生成中...' : '生成 Worker Secret'}
      </button>
      {reply && (
        <div className="space-y-2 rounded-xl border border-emerald-200 bg-emerald-50 p-4 text-sm" data-testid="worker-secret-result">
          <div className="flex items-center gap-3">
            <span className="flex-1 font-semibold">新生成的 Worker Secret</span>
            {copyNote !== '' && <span className="text-xs text-[var(--app-text-muted)]">{copyNote}</span>}
            <button type="button" className="app-btn-secondary px-3 py-1 text-sm" onClick={() => void copy()}>
              复制 Secret
            </button>
          </div>
          <pre className="whitespace-pre-wrap break-all rounded-lg bg-white px-3 py-2 font-mono text-xs" data-testid="worker-secret-value">
            {reply.secret}
          </pre>
          <div className="font-mono text-xs text-[var(--app-text-muted)]">
            <div>token_id: {String(reply.id)}</div>
            <div>bridge_device_id: {String(reply.bridge_device_id)}</div>
            <div>expires_at: {reply.expires_at || 'never'}</div>
          </div>
        </div>
      )}
    </section>
  );
}
