// Which model the page shows as the current one, and how it is described.
import type { CustomModelConfig, ModelConfig } from '../../shell';
import { CUSTOM_PROVIDER_KEY, customModelKey, officialModelKey, type OfficialModel } from '../session';

export interface ModelChoices {
  selectedModelKey: string;
  customModels: readonly CustomModelConfig[];
  officialModels: readonly OfficialModel[];
}

export interface CurrentModelInput extends ModelChoices {
  localConfig: Pick<ModelConfig, 'provider_key' | 'model_id' | 'model_name'> | null;
  loading: boolean;
  modelsError: string;
}

export type SelectedModel =
  | { kind: 'custom'; model: CustomModelConfig }
  | { kind: 'official'; model: OfficialModel }
  | null;

// A key that matches nothing counts as no selection.
export function findSelectedModel({ selectedModelKey, customModels, officialModels }: ModelChoices): SelectedModel {
  if (selectedModelKey === '') return null;
  const custom = customModels.find((m) => customModelKey(m.id) === selectedModelKey);
  if (custom) return { kind: 'custom', model: custom };
  const official = officialModels.find((m) => officialModelKey(m.model_id) === selectedModelKey);
  return official ? { kind: 'official', model: official } : null;
}

const text = (value: unknown): string => (typeof value === 'string' ? value.trim() : '');

export function describeCurrentModel(input: CurrentModelInput): { name: string; detail: string } {
  const selected = findSelectedModel(input);
  if (selected?.kind === 'custom') return { name: selected.model.model_name, detail: '自定义模型' };
  if (selected?.kind === 'official') {
    return { name: selected.model.name, detail: `官方模型 · ${text(selected.model.description) || '已接入'}` };
  }
  const local = input.localConfig;
  const localName = text(local?.model_name) || text(local?.model_id);
  if (localName !== '') {
    let detail = '已读取当前模型配置';
    if (input.modelsError !== '') detail = '已读取当前配置，官方模型列表暂不可用';
    else if (text(local?.provider_key) === CUSTOM_PROVIDER_KEY) detail = '自定义模型';
    return { name: localName, detail };
  }
  if (input.loading) return { name: '加载中...', detail: '正在同步模型配置' };
  return { name: '未配置模型', detail: input.modelsError !== '' ? '官方模型列表加载失败' : '请选择一个可用模型' };
}
