import { useRef, useState } from 'react';
import { PageHeader } from '../../components/PageHeader';
import { Switch } from '../../components/Switch';
import { errorText } from '../../lib/errorText';
import { log } from '../../lib/log';
import type { SkillEntry, SkillImportScope } from '../../shell';
import { SkillImportDialog } from './SkillImportDialog';
import { BLANK_PATH_ERROR, FILTERS, importedMessage, skillCounts, visibleSkills, type SkillFilter } from './skillsRules';
import { useSkills } from './useSkills';

function SkillRow({ skill, busy, onToggle }: { skill: SkillEntry; busy: boolean; onToggle(): void }) {
  const on = !skill.disabled;
  return (
    <li className="app-card flex items-center gap-3 px-4 py-3" data-skill={skill.skillKey}>
      <span className="text-xl" aria-hidden>
        {skill.emoji || '⚙️'}
      </span>
      <div className="min-w-0 flex-1">
        <div className="flex items-center gap-2">
          <span className="truncate font-medium">{skill.name}</span>
          {skill.bundled && <span className="app-tag">内置</span>}
          {!skill.eligible && <span className="app-tag border-amber-200 text-amber-700">不可用</span>}
        </div>
        <p className="truncate text-sm text-[var(--app-text-muted)]">{skill.description}</p>
      </div>
      <Switch on={on} label={skill.name} busy={busy} onChange={onToggle} />
    </li>
  );
}

export function SkillsPage() {
  const { skills, loading, error, workspaceDir, managedSkillsDir, refresh, toggleSkill, importSkill, pickSkillDirectory } = useSkills();
  const [search, setSearch] = useState('');
  const [filter, setFilter] = useState<SkillFilter>('all');
  const [inFlight, setInFlight] = useState<ReadonlySet<string>>(new Set());
  // Read before React re-renders, so a second click in the same frame sees the first.
  const inFlightNow = useRef(new Set<string>());

  const [dialogOpen, setDialogOpen] = useState(false);
  const [sourcePath, setSourcePath] = useState('');
  const [scope, setScope] = useState<SkillImportScope>('shared');
  const [overwrite, setOverwrite] = useState(false);
  const [importing, setImporting] = useState(false);
  const [picking, setPicking] = useState(false);
  const [dialogError, setDialogError] = useState('');
  const [success, setSuccess] = useState('');

  const toggle = async (skill: SkillEntry) => {
    const key = skill.skillKey;
    if (inFlightNow.current.has(key)) return;
    inFlightNow.current.add(key);
    setInFlight(new Set(inFlightNow.current));
    try {
      await toggleSkill(key, skill.disabled);
    } catch (e) {
      log.error('Failed to toggle skill:', e);
    } finally {
      inFlightNow.current.delete(key);
      setInFlight(new Set(inFlightNow.current));
    }
  };

  const openDialog = () => {
    setSuccess('');
    setDialogError('');
    setDialogOpen(true);
  };

  const closeDialog = () => {
    if (importing) return;
    setDialogOpen(false);
    setDialogError('');
  };

  const pickFolder = async () => {
    setPicking(true);
    setDialogError('');
    try {
      const path = await pickSkillDirectory();
      if (path) setSourcePath(path);
    } catch (e) {
      setDialogError(errorText(e));
    } finally {
      setPicking(false);
    }
  };

  const submit = async () => {
    const path = sourcePath.trim();
    if (!path) {
      setDialogError(BLANK_PATH_ERROR);
      return;
    }
    setImporting(true);
    setDialogError('');
    setSuccess('');
    try {
      const result = await importSkill(path, scope, overwrite);
      setSuccess(importedMessage(result));
      setDialogOpen(false);
      setSourcePath('');
      setScope('shared');
      setOverwrite(false);
    } catch (e) {
      setDialogError(errorText(e));
    } finally {
      setImporting(false);
    }
  };

  const counts = skillCounts(skills);
  const listed = visibleSkills(skills, search, filter);

  return (
    <section className="flex h-full min-w-0 flex-1 flex-col" data-page="skills">
      <PageHeader
        title={
          <div className="flex items-baseline gap-3">
            <h1 className="text-xl font-semibold">技能配置</h1>
            <span className="text-sm text-[var(--app-text-muted)]" data-testid="skill-counts">
              {`总数 ${counts.total} / 已启用 ${counts.enabled} / 可用 ${counts.eligible}`}
            </span>
          </div>
        }
        actions={
          <>
            <button type="button" className="app-btn-primary" onClick={openDialog}>
              导入技能
            </button>
            <button type="button" className="app-btn-secondary" disabled={loading} onClick={() => void refresh()}>
              {loading ? '刷新中...' : '刷新'}
            </button>
          </>
        }
        extra={
          <div className="flex items-center gap-3">
            <input
              className="app-input max-w-xs py-2"
              type="search"
              placeholder="搜索技能"
              value={search}
              onChange={(e) => setSearch(e.target.value)}
            />
            <div className="flex gap-1" role="group" aria-label="筛选">
              {FILTERS.map((f) => (
                <button
                  key={f.id}
                  type="button"
                  aria-pressed={filter === f.id}
                  onClick={() => setFilter(f.id)}
                  className={`rounded-lg px-3 py-1.5 text-sm ${filter === f.id ? 'bg-[var(--app-primary)] text-white' : 'bg-white text-slate-600'}`}
                >
                  {f.label}
                </button>
              ))}
            </div>
          </div>
        }
      />
      <div className="app-scrollbar flex-1 space-y-3 overflow-y-auto px-6 py-5">
        {error && (
          <div role="alert" className="rounded-xl border border-red-200 bg-red-50 px-4 py-3 text-sm text-red-600">
            {error}
          </div>
        )}
        {success && (
          <div role="status" className="break-all rounded-xl border border-emerald-200 bg-emerald-50 px-4 py-3 text-sm text-emerald-700">
            {success}
          </div>
        )}
        {loading && skills.length === 0 ? (
          <p className="py-10 text-center text-sm text-[var(--app-text-muted)]">加载中...</p>
        ) : listed.length === 0 ? (
          <p className="py-10 text-center text-sm text-[var(--app-text-muted)]">没有匹配的技能</p>
        ) : (
          <ul className="space-y-2">
            {listed.map((skill) => (
              <SkillRow key={skill.skillKey} skill={skill} busy={inFlight.has(skill.skillKey)} onToggle={() => void toggle(skill)} />
            ))}
          </ul>
        )}
      </div>
      <SkillImportDialog
        open={dialogOpen}
        sourcePath={sourcePath}
        scope={scope}
        overwrite={overwrite}
        importing={importing}
        pickingFolder={picking}
        error={dialogError}
        workspaceDir={workspaceDir}
        managedSkillsDir={managedSkillsDir}
        onClose={closeDialog}
        onPickFolder={() => void pickFolder()}
        onSourcePathChange={setSourcePath}
        onScopeChange={setScope}
        onOverwriteChange={setOverwrite}
        onSubmit={() => void submit()}
      />
    </section>
  );
}
