import { appConfig } from '../../config/appConfig';
import type { SkillImportScope } from '../../shell';
import { IMPORT_SCOPES } from './skillsRules';

export interface SkillImportDialogProps {
  open: boolean;
  sourcePath: string;
  scope: SkillImportScope;
  overwrite: boolean;
  importing: boolean;
  pickingFolder: boolean;
  error: string;
  workspaceDir: string;
  managedSkillsDir: string;
  onClose(): void;
  onPickFolder(): void;
  onSourcePathChange(path: string): void;
  onScopeChange(scope: SkillImportScope): void;
  onOverwriteChange(overwrite: boolean): void;
  onSubmit(): void;
}

export function SkillImportDialog(props: SkillImportDialogProps) {
  if (!props.open) return null;
  const { importing, pickingFolder } = props;
  return (
    <div
      className="fixed inset-0 z-40 flex items-center justify-center bg-slate-900/40"
      data-testid="skill-import-overlay"
      onClick={(e) => {
        if (e.target === e.currentTarget) props.onClose();
      }}
    >
      <div role="dialog" aria-modal="true" aria-labelledby="skill-import-title" className="app-card animate-fadeIn w-[560px] p-6">
        <div className="flex items-start">
          <h2 id="skill-import-title" className="flex-1 text-lg font-semibold">
            导入技能
          </h2>
          <button type="button" aria-label="关闭" className="text-xl leading-none text-slate-400" disabled={importing} onClick={props.onClose}>
            ×
          </button>
        </div>
        <p className="mt-1 text-sm text-[var(--app-text-muted)]">请输入包含 `SKILL.md` 的技能目录路径。</p>

        <label className="mt-4 block">
          <span className="mb-1.5 block text-sm font-medium">技能目录路径</span>
          <span className="flex gap-2">
            <input
              className="app-input"
              name="skill-path"
              placeholder="例如：/Users/xxx/Downloads/my-skill"
              value={props.sourcePath}
              onChange={(e) => props.onSourcePathChange(e.target.value)}
            />
            <button
              type="button"
              className="app-btn-secondary shrink-0 whitespace-nowrap"
              disabled={importing || pickingFolder}
              onClick={props.onPickFolder}
            >
              {pickingFolder ? '选择中...' : '选择文件夹'}
            </button>
          </span>
        </label>

        <div className="mt-4">
          <span className="mb-1.5 block text-sm font-medium">导入目标</span>
          <div className="grid grid-cols-2 gap-3">
            {IMPORT_SCOPES.map((s) => (
              <button
                key={s.value}
                type="button"
                data-scope={s.value}
                aria-pressed={props.scope === s.value}
                onClick={() => props.onScopeChange(s.value)}
                className={`rounded-xl border p-3 text-left ${
                  props.scope === s.value ? 'border-[var(--app-primary)] bg-blue-50' : 'border-[var(--app-border)] bg-white'
                }`}
              >
                <span className="block text-sm font-semibold">{s.label}</span>
                <span className="mt-1 block text-xs text-[var(--app-text-muted)]">{s.description(appConfig.productName)}</span>
                <span className="mt-1 block break-all font-mono text-xs text-slate-500">
                  {s.target({ workspaceDir: props.workspaceDir, managedSkillsDir: props.managedSkillsDir })}
                </span>
              </button>
            ))}
          </div>
        </div>

        <label className="mt-4 flex items-start gap-2 text-sm">
          <input type="checkbox" className="mt-0.5" checked={props.overwrite} onChange={(e) => props.onOverwriteChange(e.target.checked)} />
          <span>
            同名目录已存在时覆盖
            <span className="block text-xs text-[var(--app-text-muted)]">如果目标目录已经存在，覆盖会删除旧目录后重新导入。</span>
          </span>
        </label>

        {props.error && (
          <div role="alert" className="mt-4 break-all rounded-xl border border-red-200 bg-red-50 px-4 py-3 text-sm text-red-600">
            {props.error}
          </div>
        )}

        <div className="mt-6 flex justify-end gap-2">
          <button type="button" className="app-btn-secondary" disabled={importing} onClick={props.onClose}>
            取消
          </button>
          <button type="button" className="app-btn-primary" disabled={importing} onClick={props.onSubmit}>
            {importing ? '导入中...' : '开始导入'}
          </button>
        </div>
      </div>
    </div>
  );
}
