import { useEffect, useState, type ReactNode } from 'react';
import { PageHeader } from '../../components/PageHeader';
import { Switch } from '../../components/Switch';
import { errorText } from '../../lib/errorText';
import { invoke, type SecuritySettings, type SecuritySettingsResponse } from '../../shell';
import {
  NOT_CONNECTED_NOTE,
  PRESET_CARDS,
  SAVED_MESSAGE,
  SECTIONS,
  applyPreset,
  bannerOf,
  cloneSettings,
  detectPreset,
  settingsEqual,
  summaryLine,
  tilesOf,
  type PresetId,
  type SectionRule,
  type SwitchRule,
  type Tone,
} from './securityRules';

const TONE_BOX: Record<Tone, string> = {
  red: 'border-red-200 bg-red-50 text-red-700',
  amber: 'border-amber-200 bg-amber-50 text-amber-700',
  green: 'border-emerald-200 bg-emerald-50 text-emerald-700',
};
const TONE_BADGE: Record<Tone, string> = {
  red: 'bg-red-100 text-red-700',
  amber: 'bg-amber-100 text-amber-700',
  green: 'bg-emerald-100 text-emerald-700',
};

function Item({ rule, settings, onEdit }: { rule: SwitchRule; settings: SecuritySettings; onEdit(next: SecuritySettings): void }) {
  const [open, setOpen] = useState(false);
  return (
    <li className="rounded-xl border border-[var(--app-border)] bg-[var(--app-surface-soft)] px-4 py-3" data-item={rule.id}>
      <div className="flex items-center gap-2">
        <span className="text-sm font-medium">{rule.title}</span>
        <button
          type="button"
          className="flex h-5 w-5 items-center justify-center rounded-full border border-slate-300 text-xs text-slate-500"
          aria-label={`查看${rule.title}说明`}
          aria-expanded={open}
          onClick={() => setOpen((v) => !v)}
        >
          i
        </button>
        <span className="flex-1" />
        <Switch on={rule.on(settings)} label={rule.title} onChange={(on) => onEdit(rule.set(settings, on))} />
      </div>
      {open && <p className="mt-2 text-xs leading-5 text-[var(--app-text-muted)]">{rule.description}</p>}
    </li>
  );
}

function Section({ rule, settings, onEdit }: { rule: SectionRule; settings: SecuritySettings; onEdit(next: SecuritySettings): void }) {
  const on = rule.main.on(settings);
  const badge = rule.badge(on);
  return (
    <SectionFrame
      id={rule.id}
      title={rule.title}
      status={rule.status(settings)}
      badge={badge}
      control={<Switch on={on} label={rule.title} onChange={(next) => onEdit(rule.main.set(settings, next))} />}
    >
      {rule.note && <p className="mt-1 text-xs text-[var(--app-text-muted)]">{rule.note}</p>}
      {on && (
        <ul className="mt-3 space-y-2">
          {rule.items.map((item) => (
            <Item key={item.id} rule={item} settings={settings} onEdit={onEdit} />
          ))}
        </ul>
      )}
    </SectionFrame>
  );
}

function SectionFrame(props: {
  id: string;
  title: string;
  status: string;
  badge: { text: string; tone: Tone };
  control: ReactNode;
  children?: ReactNode;
}) {
  return (
    <section className="app-card p-5" data-section={props.id}>
      <div className="flex items-center gap-3">
        <div className="min-w-0 flex-1">
          <h3 className="text-base font-semibold">{props.title}</h3>
          <p className="text-sm text-[var(--app-text-muted)]" data-testid="section-status">
            {props.status}
          </p>
        </div>
        <span className={`rounded-full px-2.5 py-0.5 text-xs font-medium ${TONE_BADGE[props.badge.tone]}`} data-testid="section-badge">
          {props.badge.text}
        </span>
        {props.control}
      </div>
      {props.children}
    </section>
  );
}

// Shown as it is set; this version offers no way to change it here.
function ApprovalForwarding({ on }: { on: boolean }) {
  return (
    <SectionFrame
      id="approvals"
      title="外部渠道审批"
      status={on ? '默认开启，向外部聊天渠道转发执行审批' : '当前关闭'}
      badge={{ text: on ? '固定开启' : '固定关闭', tone: on ? 'green' : 'amber' }}
      control={<Switch on={on} label="外部渠道审批状态" disabled />}
    >
      <p className="mt-2 text-xs text-[var(--app-text-muted)]">这是固定展示项，当前版本不支持在这里修改。</p>
    </SectionFrame>
  );
}

export function SecurityCenterPage() {
  const [response, setResponse] = useState<SecuritySettingsResponse | null>(null);
  const [working, setWorking] = useState<SecuritySettings | null>(null);
  const [loading, setLoading] = useState(true);
  const [saving, setSaving] = useState(false);
  const [error, setError] = useState('');
  const [message, setMessage] = useState('');

  useEffect(() => {
    let live = true;
    setLoading(true);
    setError('');
    setMessage('');
    invoke('get_security_settings')
      .then((r) => {
        if (!live) return;
        setResponse(r);
        setWorking(cloneSettings(r.settings));
      })
      .catch((e: unknown) => live && setError(errorText(e)))
      .finally(() => live && setLoading(false));
    return () => {
      live = false;
    };
  }, []);

  const dirty = working !== null && response !== null && !settingsEqual(working, response.settings);
  const connected = response?.openclawConnected === true;

  const edit = (next: SecuritySettings) => {
    if (!working) return;
    setError('');
    setMessage('');
    setWorking(next);
  };
  const preset = (id: PresetId) => working && edit(applyPreset(working, id));

  const save = async () => {
    if (!working) return;
    setSaving(true);
    setError('');
    setMessage('');
    try {
      const saved = await invoke('save_security_settings', { settings: working });
      setResponse(saved);
      setWorking(cloneSettings(saved.settings));
      setMessage(SAVED_MESSAGE);
    } catch (e) {
      setError(errorText(e));
    } finally {
      setSaving(false);
    }
  };

  const current = detectPreset(working);
  const banner = working ? bannerOf(working) : null;
  const showSections = !loading && working !== null;

  return (
    <section className="flex h-full min-w-0 flex-1 flex-col" data-page="security">
      <PageHeader
        title="安全中心"
        description={summaryLine(working)}
        actions={
          <>
            <button type="button" className="app-btn-secondary" disabled={loading || saving} onClick={() => preset('balanced')}>
              推荐值
            </button>
            <button
              type="button"
              className="app-btn-primary"
              disabled={!dirty || saving || loading || !connected}
              onClick={() => void save()}
            >
              {saving ? '保存中...' : '保存配置'}
            </button>
          </>
        }
      />
      <div className="app-scrollbar flex-1 space-y-5 overflow-y-auto px-6 py-5">
        <div>
          <h2 className="mb-2 text-sm font-semibold text-[var(--app-text-muted)]">快捷档位</h2>
          <div className="grid grid-cols-3 gap-3">
            {PRESET_CARDS.map((card) => (
              <button
                key={card.id}
                type="button"
                data-preset={card.id}
                aria-pressed={current === card.id}
                onClick={() => preset(card.id)}
                className={`app-card-hover flex items-center gap-3 p-4 text-left ${
                  current === card.id ? 'border-[var(--app-primary)] ring-2 ring-blue-100' : ''
                }`}
              >
                <span className="text-2xl" aria-hidden>
                  {card.icon}
                </span>
                <span>
                  <span className="block font-semibold">{card.label}</span>
                  <span className="block text-xs text-[var(--app-text-muted)]">{card.line}</span>
                </span>
              </button>
            ))}
          </div>
          {current === 'custom' && <p className="mt-2 text-xs text-amber-700">当前为自定义配置，手动调整了各项开关</p>}
        </div>

        <div className="grid grid-cols-2 gap-3 xl:grid-cols-4">
          {tilesOf(working).map((tile) => (
            <div key={tile.label} className="app-card p-4" data-tile={tile.label}>
              <div className="text-xs text-[var(--app-text-muted)]">{tile.label}</div>
              <div className="mt-1 font-semibold">{tile.value}</div>
              <div className="mt-1 text-xs text-[var(--app-text-muted)]">{tile.hint}</div>
            </div>
          ))}
        </div>

        {banner && (
          <div className={`rounded-xl border px-4 py-3 text-sm ${TONE_BOX[banner.tone]}`} data-testid="security-banner" data-tone={banner.tone}>
            {banner.text}
          </div>
        )}

        {error && (
          <div role="alert" className={`rounded-xl border px-4 py-3 text-sm ${TONE_BOX.red}`}>
            {error}
          </div>
        )}
        {!error && message && (
          <div role="status" className={`rounded-xl border px-4 py-3 text-sm ${TONE_BOX.green}`}>
            {message}
          </div>
        )}
        {!loading && !connected && (
          <div className={`rounded-xl border px-4 py-3 text-sm ${TONE_BOX.amber}`} data-testid="not-connected">
            {NOT_CONNECTED_NOTE}
          </div>
        )}
        {response && response.warnings.length > 0 && (
          <div className={`rounded-xl border px-4 py-3 text-sm ${TONE_BOX.amber}`} data-testid="warnings">
            <div className="font-semibold">运行时提示</div>
            <ul className="mt-1 list-disc pl-5">
              {response.warnings.map((w, i) => (
                <li key={i}>{w}</li>
              ))}
            </ul>
          </div>
        )}

        <div className="space-y-4">
          {showSections ? (
            <>
              {SECTIONS.map((rule) => (
                <Section key={rule.id} rule={rule} settings={working} onEdit={edit} />
              ))}
              <ApprovalForwarding on={working.approvals.forwardToChat} />
            </>
          ) : (
            [0, 1, 2, 3].map((i) => <div key={i} className="app-card h-24 animate-pulse bg-slate-50" data-testid="section-placeholder" />)
          )}
        </div>

        <div className="app-card p-5 text-sm" data-testid="storage">
          <h3 className="mb-2 font-semibold">保存位置</h3>
          <dl className="grid grid-cols-[8rem_1fr] gap-y-1">
            <dt className="text-[var(--app-text-muted)]">OpenClaw 主配置</dt>
            <dd className="break-all">{response?.openclawConfigPath || '当前未连接'}</dd>
            <dt className="text-[var(--app-text-muted)]">本机确认配置</dt>
            <dd className="break-all">{response?.execApprovalsPath || '--'}</dd>
          </dl>
        </div>
      </div>
    </section>
  );
}
