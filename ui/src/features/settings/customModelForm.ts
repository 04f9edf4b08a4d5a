// The custom model dialog's rules: which entry the form edits, its validation and duplicate check,
// and how a saved model joins the page's list.
import type { CustomModelConfig } from '../../shell';
import { CUSTOM_PROVIDER_KEY, customModelKey, newCustomModelId, normalizeCustomModel } from '../session';

export const NEW_CUSTOM_FORM_KEY = 'custom-config:new';
const SAVED_PREFIX = 'custom-config:saved:';
const PRESET_PREFIX = 'custom-config:preset:';

export const savedFormKey = (id: string): string => SAVED_PREFIX + id;
export const presetFormKey = (id: string): string => PRESET_PREFIX + id;

export interface ModelPreset {
  id: string;
  name: string;
  mark: string;
}

// Other providers' own offers, listed but not open yet.
export const MODEL_PRESETS: readonly ModelPreset[] = [
  { id: 'deepseek', name: 'DeepSeek', mark: 'DS' },
  { id: 'kimi', name: 'Kimi', mark: 'K' },
];

export interface CustomForm {
  modelName: string;
  modelId: string;
  apiKey: string;
  baseUrl: string;
}

export const EMPTY_CUSTOM_FORM: CustomForm = { modelName: '', modelId: '', apiKey: '', baseUrl: '' };

export const formOf = (model: CustomModelConfig): CustomForm => ({
  modelName: model.model_name,
  modelId: model.model_id,
  apiKey: model.api_key,
  baseUrl: model.base_url,
});

export const presetOf = (formKey: string): ModelPreset | undefined =>
  formKey.startsWith(PRESET_PREFIX) ? MODEL_PRESETS.find((p) => presetFormKey(p.id) === formKey) : undefined;

export const editedModelOf = (formKey: string, customModels: readonly CustomModelConfig[]): CustomModelConfig | undefined =>
  formKey.startsWith(SAVED_PREFIX) ? customModels.find((m) => savedFormKey(m.id) === formKey) : undefined;

// The entry an opening of the dialog edits: the selected custom model, else the first, else a new one.
export function openingEntry(
  selectedModelKey: string,
  customModels: readonly CustomModelConfig[],
): { formKey: string; form: CustomForm } {
  const model = customModels.find((m) => customModelKey(m.id) === selectedModelKey) ?? customModels[0];
  return model ? { formKey: savedFormKey(model.id), form: formOf(model) } : { formKey: NEW_CUSTOM_FORM_KEY, form: EMPTY_CUSTOM_FORM };
}

export const INCOMPLETE_FORM_MESSAGE = '请完整填写模型名称、模型 ID、API Key 和 Base URL';
export const DUPLICATE_MODEL_MESSAGE = 'provider_key + 模型 ID 组合不能重复';

// The record the form saves, or the reason it cannot be saved.
export function buildCustomModel(
  form: CustomForm,
  formKey: string,
  customModels: readonly CustomModelConfig[],
  newId: () => string = newCustomModelId,
): { model: CustomModelConfig } | { error: string } {
  const modelName = form.modelName.trim();
  const modelId = form.modelId.trim();
  const apiKey = form.apiKey.trim();
  const baseUrl = form.baseUrl.trim();
  if (!modelName || !modelId || !apiKey || !baseUrl) return { error: INCOMPLETE_FORM_MESSAGE };
  const edited = editedModelOf(formKey, customModels);
  const providerKey = edited?.provider_key || CUSTOM_PROVIDER_KEY;
  if (customModels.some((m) => m.id !== edited?.id && m.provider_key === providerKey && m.model_id === modelId)) {
    return { error: DUPLICATE_MODEL_MESSAGE };
  }
  return {
    model: normalizeCustomModel({
      id: edited?.id ?? newId(),
      provider_key: providerKey,
      model_id: modelId,
      model_name: modelName,
      api_key: apiKey,
      base_url: baseUrl,
    }),
  };
}

// The saved model first, without entries of its id or of its provider key and model id.
export const withSavedModel = (customModels: readonly CustomModelConfig[], saved: CustomModelConfig): CustomModelConfig[] => [
  saved,
  ...customModels.filter(
    (m) => m.id !== saved.id && !(m.provider_key === saved.provider_key && m.model_id === saved.model_id),
  ),
];
