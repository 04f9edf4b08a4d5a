import { useEffect, useRef, useState } from 'react';
import { log } from '../../lib/log';
import { invoke } from '../../shell';
import { messageOf } from './channelRules';
import { UsageBox } from './parts';

interface Outcome {
  ok: boolean;
  text: string;
}

const GUIDE = [
  '1. 在飞书开放平台创建企业自建应用',
  '2. 获取应用的 App ID 和 App Secret',
  '3. 确保应用已启用机器人功能并发布上线',
  '4. 将机器人添加到需要使用的工作群组',
] as const;

function OutcomeBox({ outcome, testId }: { outcome: Outcome; testId: string }) {
  return (
    <div
      role={outcome.ok ? 'status' : 'alert'}
      data-testid={testId}
      className={`rounded-xl border px-4 py-3 text-sm ${
        outcome.ok ? 'border-emerald-200 bg-emerald-50 text-emerald-700' : 'border-red-200 bg-red-50 text-red-600'
      }`}
    >
      {outcome.text}
    </div>
  );
}

export function FeishuPage() {
  const [loading, setLoading] = useState(true);
  const [appId, setAppId] = useState('');
  const [appSecret, setAppSecret] = useState('');
  const [testing, setTesting] = useState(false);
  const [saving, setSaving] = useState(false);
  const [test, setTest] = useState<Outcome | null>(null);
  const [saved, setSaved] = useState<Outcome | null>(null);

  useEffect(() => {
    let live = true;
    invoke('get_feishu_config')
      .then((config) => {
        if (!live || !config) return;
        setAppId(config.appId ?? '');
        setAppSecret(config.appSecret ?? '');
      })
      .catch((error: unknown) => log.error('Failed to load feishu config:', error))
      .finally(() => live && setLoading(false));
    return () => {
      live = false;
    };
  }, []);

  const id = appId.trim();
  const secret = appSecret.trim();
  const filled = id !== '' && secret !== '';

  // What was tested is what gets saved: an edit takes the test result away, also the one of a
  // test still running.
  const edits = useRef(0);
  const editId = (v: string) => {
    edits.current += 1;
    setAppId(v);
    setTest(null);
  };
  const editSecret = (v: string) => {
    edits.current += 1;
    setAppSecret(v);
    setTest(null);
  };

  const runTest = async () => {
    setTest(null);
    setSaved(null);
    setTesting(true);
    const startedAt = edits.current;
    let outcome: Outcome;
    try {
      const result = await invoke('test_feishu_connection', { appId: id, appSecret: secret });
      outcome = result?.success ? { ok: true, text: '连接成功！' } : { ok: false, text: result?.message || '连接失败，请检查凭证是否正确' };
    } catch (e) {
      outcome = { ok: false, text: messageOf(e) || '连接测试失败，请检查网络或凭证' };
    }
    if (edits.current === startedAt) setTest(outcome);
    setTesting(false);
  };

  const save = async () => {
    setSaving(true);
    try {
      await invoke('save_feishu_config', { appId: id, appSecret: secret });
      setSaved({ ok: true, text: '飞书配置已保存并同步到 OpenClaw' });
    } catch (e) {
      setSaved({ ok: false, text: messageOf(e) || '保存失败，请重试' });
    } finally {
      setSaving(false);
    }
  };

  if (loading) return <p className="py-10 text-center text-sm text-[var(--app-text-muted)]">加载中...</p>;

  return (
    <div className="space-y-4" data-panel="feishu">
      <div className="app-card space-y-4 p-6">
        <div className="flex items-center gap-3">
          <span className="flex h-10 w-10 items-center justify-center rounded-xl bg-blue-50 text-lg font-semibold text-[var(--app-primary)]">飞</span>
          <div>
            <h3 className="text-base font-semibold">飞书机器人绑定</h3>
            <p className="text-sm text-[var(--app-text-muted)]">配置飞书机器人凭证以启用飞书控制</p>
          </div>
        </div>
        <label className="block">
          <span className="mb-1.5 block text-sm font-medium">
            App ID <span className="text-red-500">*</span>
          </span>
          <input className="app-input" name="appId" required placeholder="cli_xxxxxxxxxxxxxxxx" value={appId} onChange={(e) => editId(e.target.value)} />
          <span className="mt-1 block text-xs text-[var(--app-text-muted)]">在飞书开发者后台获取的 App ID</span>
        </label>
        <label className="block">
          <span className="mb-1.5 block text-sm font-medium">
            App Secret <span className="text-red-500">*</span>
          </span>
          <input
            className="app-input"
            type="password"
            name="appSecret"
            autoComplete="off"
            required
            placeholder="输入飞书应用的 App Secret"
            value={appSecret}
            onChange={(e) => editSecret(e.target.value)}
          />
          <span className="mt-1 block text-xs text-[var(--app-text-muted)]">在飞书开发者后台获取的 App Secret</span>
        </label>
        {test && <OutcomeBox outcome={test} testId="feishu-test-result" />}
        {saved && <OutcomeBox outcome={saved} testId="feishu-save-result" />}
        <div className="flex gap-2">
          <button type="button" className="app-btn-secondary" disabled={testing || !filled} onClick={() => void runTest()}>
            {testing ? '检测中...' : '检测连接'}
          </button>
          <button type="button" className="app-btn-primary" disabled={saving || !filled || test?.ok !== true} onClick={() => void save()}>
            {saving ? '保存中...' : '保存配置'}
          </button>
        </div>
      </div>
      <UsageBox title="配置说明" items={GUIDE} plain />
    </div>
  );
}
