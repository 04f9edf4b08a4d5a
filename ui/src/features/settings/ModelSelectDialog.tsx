import { appConfig } from '../../config/appConfig';
import type { CustomModelConfig } from '../../shell';
import { customModelKey, officialModelKey, type OfficialModel } from '../session';

export interface ModelSelectDialogProps {
  customModels: readonly CustomModelConfig[];
  models: readonly OfficialModel[];
  selectedModelKey: string;
  modelsError: string;
  isModelsLoading: boolean;
  isSaving: boolean;
  canSaveModel: boolean;
  onClose(): void;
  onOpenCustomModelModal(): void;
  onRetryModels(): void;
  onSelectModelKey(key: string): void;
  onSave(): void;
}

function Tag({ children, tone = 'slate' }: { children: string; tone?: 'slate' | 'blue' | 'amber' }) {
  const tones = { slate: 'bg-slate-100 text-slate-600', blue: 'bg-blue-100 text-blue-700', amber: 'bg-amber-100 text-amber-700' };
  return <span className={`rounded-md px-1.5 py-0.5 text-[11px] font-medium ${tones[tone]}`}>{children}</span>;
}

function ModelCard({ selected, onClick, children, testKey }: { selected: boolean; onClick(): void; children: React.ReactNode; testKey: string }) {
  return (
    <button
      type="button"
      data-model-key={testKey}
      aria-pressed={selected}
      className={`w-full rounded-xl border px-4 py-3 text-left ${
        selected ? 'border-blue-500 bg-blue-50 ring-2 ring-blue-100' : 'border-[var(--app-border)] hover:border-blue-300'
      }`}
      onClick={onClick}
    >
      {children}
    </button>
  );
}

export function ModelSelectDialog(props: ModelSelectDialogProps) {
  return (
    <div className="app-card flex max-h-[85vh] w-[640px] flex-col" role="dialog" aria-label="AI 模型配置" data-testid="model-dialog">
      <div className="flex items-center gap-3 border-b border-[var(--app-border)] px-6 py-4">
        <h2 className="flex-1 text-lg font-semibold">AI 模型配置</h2>
        <button type="button" className="app-btn-secondary px-3 py-1.5 text-sm" onClick={props.onOpenCustomModelModal}>
          自定义模型配置
        </button>
        <button type="button" className="h-8 w-8 rounded-full text-lg text-[var(--app-text-muted)] hover:bg-slate-100" aria-label="关闭" onClick={props.onClose}>
          ×
        </button>
      </div>

      <div className="app-scrollbar flex-1 space-y-5 overflow-y-auto px-6 py-4">
        {props.modelsError !== '' && (
          <div className="flex items-center gap-3 rounded-xl border border-amber-200 bg-amber-50 px-4 py-3 text-sm text-amber-700" data-testid="model-dialog-warning">
            <span className="flex-1">{props.modelsError}，你仍然可以管理自定义模型或稍后重试。</span>
            <button type="button" className="app-btn-secondary px-3 py-1 text-sm" onClick={props.onRetryModels}>
              重试加载
            </button>
          </div>
        )}

        <section>
          <h3 className="mb-2 text-sm font-semibold text-[var(--app-text-muted)]">自定义模型</h3>
          {props.customModels.length === 0 ? (
            <p className="text-sm text-[var(--app-text-muted)]">还没有自定义模型，点击右上角“自定义模型配置”即可新增。</p>
          ) : (
            <div className="space-y-2">
              {props.customModels.map((model) => {
                const key = customModelKey(model.id);
                const selected = key === props.selectedModelKey;
                return (
                  <ModelCard key={model.id} testKey={key} selected={selected} onClick={() => props.onSelectModelKey(key)}>
                    <span className="flex items-center gap-2">
                      <span className="truncate font-medium">{model.model_name}</span>
                      <Tag>自定义</Tag>
                      {selected && <Tag tone="blue">当前选择</Tag>}
                    </span>
                    <span className="mt-1 block truncate text-xs text-[var(--app-text-muted)]">{model.model_id}</span>
                  </ModelCard>
                );
              })}
            </div>
          )}
        </section>

        <section>
          <h3 className="mb-2 text-sm font-semibold text-[var(--app-text-muted)]">官方模型</h3>
          {props.isModelsLoading ? (
            <p className="text-sm text-[var(--app-text-muted)]">正在加载官方模型...</p>
          ) : props.models.length === 0 ? (
            <p className="text-sm text-[var(--app-text-muted)]">暂无可用官方模型。</p>
          ) : (
            <div className="space-y-2">
              {props.models.map((model) => {
                const key = officialModelKey(model.model_id);
                const selected = key === props.selectedModelKey;
                return (
                  <ModelCard key={model.model_id} testKey={key} selected={selected} onClick={() => props.onSelectModelKey(key)}>
                    <span className="flex items-center gap-2">
                      <span className="truncate font-medium">{model.name}</span>
                      {model.recommended && <Tag tone="amber">推荐</Tag>}
                      {selected && <Tag tone="blue">当前选择</Tag>}
                    </span>
                    <span className="mt-1 block text-sm text-[var(--app-text-muted)]">
                      {model.description || `${appConfig.productName} 官方模型`}
                    </span>
                    <span className="mt-1 flex gap-4 text-xs text-[var(--app-text-muted)]">
                      <span>输入: {String(model.input_price ?? '')} / 每百万 tokens</span>
                      <span>输出: {String(model.output_price ?? '')} / 每百万 tokens</span>
                    </span>
                  </ModelCard>
                );
              })}
            </div>
          )}
        </section>
      </div>

      <div className="flex justify-end gap-2 border-t border-[var(--app-border)] px-6 py-4">
        <button type="button" className="app-btn-secondary" onClick={props.onClose}>
          取消
        </button>
        <button type="button" className="app-btn-primary" disabled={!props.canSaveModel} onClick={props.onSave}>
          {props.isSaving ? '保存中...' : '保存'}
        </button>
      </div>
    </div>
  );
}
