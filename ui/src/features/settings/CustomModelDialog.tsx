import { useState } from 'react';
import type { CustomModelConfig } from '../../shell';
import { customModelKey } from '../session';
import { MODEL_PRESETS, editedModelOf, presetOf, savedFormKey, type CustomForm } from './customModelForm';

export interface CustomModelDialogProps {
  customModels: readonly CustomModelConfig[];
  customConfigSelectionKey: string;
  selectedModelKey: string;
  customForm: CustomForm;
  customModelError: string;
  isSavingCustomModel: boolean;
  onClose(): void;
  onResetCustomModelForm(): void;
  onSelectSavedCustomConfig(model: CustomModelConfig): void;
  onSelectPresetConfig(presetId: string): void;
  onSaveCustomModel(): void;
  onCustomFormChange(field: keyof CustomForm, value: string): void;
}

const FIELDS: ReadonlyArray<{ field: keyof CustomForm; label: string; placeholder: string }> = [
  { field: 'modelName', label: '模型名称', placeholder: '如：Kimi K2.5 自定义' },
  { field: 'modelId', label: '模型 ID', placeholder: '如：kimi-k2.5' },
  { field: 'apiKey', label: 'API Key', placeholder: '请输入 API Key' },
  { field: 'baseUrl', label: 'API Base URL', placeholder: '如：https://api.example.com/v1' },
];

function EntryButton({ active, onClick, children, testId }: { active: boolean; onClick(): void; children: React.ReactNode; testId?: string }) {
  return (
    <button
      type="button"
      data-testid={testId}
      aria-current={active ? 'true' : undefined}
      className={`flex w-full items-center gap-2 rounded-lg px-3 py-2 text-left text-sm ${active ? 'bg-blue-50 text-blue-700' : 'hover:bg-slate-100'}`}
      onClick={onClick}
    >
      {children}
    </button>
  );
}

export function CustomModelDialog(props: CustomModelDialogProps) {
  // The key stays hidden unless the user asks to see it.
  const [showKey, setShowKey] = useState(false);
  const preset = presetOf(props.customConfigSelectionKey);
  const edited = editedModelOf(props.customConfigSelectionKey, props.customModels);
  const editedIsSelected = edited !== undefined && customModelKey(edited.id) === props.selectedModelKey;
  const title = preset?.name ?? edited?.model_name ?? '新建自定义模型';
  const saving = props.isSavingCustomModel;

  return (
    <div className="app-card flex h-[560px] w-[760px] overflow-hidden" role="dialog" aria-label="自定义模型配置" data-testid="custom-model-dialog">
      <aside className="app-scrollbar w-56 shrink-0 overflow-y-auto border-r border-[var(--app-border)] bg-[var(--app-surface-soft)] p-3">
        <div className="flex items-center justify-between px-1 py-1 text-xs font-semibold text-[var(--app-text-muted)]">
          自定义
          <button type="button" className="h-6 w-6 rounded-md text-base hover:bg-white" title="新增自定义模型" aria-label="新增自定义模型" onClick={props.onResetCustomModelForm}>
            +
          </button>
        </div>
        <div className="space-y-1">
          {props.customModels.map((model) => (
            <EntryButton
              key={model.id}
              testId="custom-entry"
              active={props.customConfigSelectionKey === savedFormKey(model.id)}
              onClick={() => props.onSelectSavedCustomConfig(model)}
            >
              <span className="min-w-0 flex-1 truncate">{model.model_name}</span>
              {customModelKey(model.id) === props.selectedModelKey && <span className="app-tag text-[11px]">当前</span>}
            </EntryButton>
          ))}
        </div>
        <div className="mt-4 px-1 py-1 text-xs font-semibold text-[var(--app-text-muted)]">第三方官方</div>
        <div className="space-y-1">
          {MODEL_PRESETS.map((p) => (
            <EntryButton key={p.id} active={preset?.id === p.id} onClick={() => props.onSelectPresetConfig(p.id)}>
              <span className="min-w-0 flex-1 truncate">{p.name}</span>
              <span className="app-tag text-[11px]">待开放</span>
            </EntryButton>
          ))}
        </div>
      </aside>

      <div className="flex min-w-0 flex-1 flex-col">
        <div className="flex items-center gap-3 border-b border-[var(--app-border)] px-6 py-4">
          <h2 className="min-w-0 flex-1 truncate text-lg font-semibold" data-testid="custom-dialog-title">
            {title}
          </h2>
          <button type="button" className="app-btn-secondary px-3 py-1.5 text-sm" disabled={saving} onClick={props.onClose}>
            关闭
          </button>
        </div>

        {preset ? (
          <div className="flex flex-1 flex-col items-center justify-center gap-3 p-6 text-center">
            <span className="flex h-14 w-14 items-center justify-center rounded-2xl bg-slate-100 text-lg font-semibold">{preset.mark}</span>
            <span className="text-base font-semibold">{preset.name}</span>
            <span className="text-sm text-[var(--app-text-muted)]">暂未开放</span>
            <button type="button" className="app-btn-primary" disabled>
              暂未开放
            </button>
          </div>
        ) : (
          <form
            className="app-scrollbar flex flex-1 flex-col gap-4 overflow-y-auto p-6"
            onSubmit={(e) => {
              e.preventDefault();
              props.onSaveCustomModel();
            }}
          >
            <div className="flex items-center gap-2 text-sm font-semibold">
              {edited ? '编辑配置' : '新建配置'}
              {editedIsSelected && <span className="app-tag text-[11px]">当前使用中</span>}
            </div>
            {FIELDS.map(({ field, label, placeholder }) => (
              <label key={field} className="block text-sm">
                <span className="mb-1 block font-medium">{label}</span>
                <span className="relative block">
                  <input
                    className={`app-input ${field === 'apiKey' ? 'pr-16' : ''}`}
                    name={field}
                    type={field === 'apiKey' && !showKey ? 'password' : 'text'}
                    autoComplete="off"
                    spellCheck={false}
                    placeholder={placeholder}
                    value={props.customForm[field]}
                    onChange={(e) => props.onCustomFormChange(field, e.target.value)}
                  />
                  {field === 'apiKey' && (
                    <button
                      type="button"
                      className="absolute right-2 top-1/2 -translate-y-1/2 rounded-md px-2 py-1 text-xs text-[var(--app-text-muted)] hover:bg-slate-100"
                      aria-pressed={showKey}
                      onClick={() => setShowKey((v) => !v)}
                    >
                      {showKey ? '隐藏' : '显示'}
                    </button>
                  )}
                </span>
              </label>
            ))}
            {props.customModelError !== '' && (
              <div role="alert" className="rounded-xl border border-red-200 bg-red-50 px-4 py-3 text-sm text-red-600" data-testid="custom-model-error">
                {props.customModelError}
              </div>
            )}
            <div className="mt-auto flex justify-end">
              <button type="submit" className="app-btn-primary" disabled={saving}>
                {saving ? '保存中...' : edited ? '更新并应用' : '保存并应用'}
              </button>
            </div>
          </form>
        )}
      </div>
    </div>
  );
}
