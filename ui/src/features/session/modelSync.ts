// Brings the backend's official models and credentials together with the native model
// configuration, and works out which model is selected.
import { apiClient, type BackendModel } from '../../api/ApiClient';
import { invoke, type CustomModelConfig, type ModelConfig, type OfficialModelConfig } from '../../shell';
import { log } from '../../lib/log';

export const OFFICIAL_PROVIDER_KEY = 'kv';
export const CUSTOM_PROVIDER_KEY = 'custom';

export const MODEL_CONFIG_MISSING_MESSAGE =
  '本地模型配置缺失：已保存官方模型列表，但缺少官方模型凭证，请退出登录后重新登录。';

export const officialModelKey = (modelId: string): string => `official:${modelId}`;
export const customModelKey = (id: string): string => `custom:${id}`;

export type OfficialModel = BackendModel;

export interface OfficialProviderOverride {
  api_key?: string | null;
  base_url?: string | null;
  models?: OfficialModelConfig[] | null;
}

export interface OfficialProvider {
  api_key: string;
  base_url: string;
  models: OfficialModelConfig[];
}

export interface ModelSyncResult {
  localConfig: ModelConfig;
  officialProvider: OfficialProvider | null;
  customModels: CustomModelConfig[];
  selectedModelKey: string;
}

export interface ReconcileOptions {
  officialModels?: readonly OfficialModel[];
  officialProviderOverride?: OfficialProviderOverride | null;
  logPrefix?: string;
}

export interface SyncOptions {
  officialProviderOverride?: OfficialProviderOverride | null;
  logPrefix?: string;
}

const trimmed = (value: unknown): string => (typeof value === 'string' ? value.trim() : '');

export function normalizeCustomModel(model: Partial<Record<keyof CustomModelConfig, unknown>>): CustomModelConfig {
  const modelId = trimmed(model.model_id);
  return {
    id: trimmed(model.id),
    provider_key: trimmed(model.provider_key) || CUSTOM_PROVIDER_KEY,
    model_id: modelId,
    model_name: trimmed(model.model_name) || modelId,
    api_key: trimmed(model.api_key),
    base_url: trimmed(model.base_url),
  };
}

export function newCustomModelId(): string {
  const c = globalThis.crypto as Crypto | undefined;
  return typeof c?.randomUUID === 'function' ? c.randomUUID() : `custom-${Date.now()}`;
}

export const findCustomModel = (
  list: readonly CustomModelConfig[],
  providerKey: string,
  modelId: string,
  apiKey: string,
  baseUrl: string,
): CustomModelConfig | undefined =>
  list.find((m) => m.provider_key === providerKey && m.model_id === modelId && m.api_key === apiKey && m.base_url === baseUrl);

export function mergeOfficialProvider(
  override: OfficialProviderOverride | null | undefined,
  stored: Partial<OfficialProvider> | null | undefined,
): OfficialProvider | null {
  const api_key = trimmed(override?.api_key) || trimmed(stored?.api_key);
  const base_url = trimmed(override?.base_url) || trimmed(stored?.base_url);
  const models =
    Array.isArray(override?.models) && override.models.length > 0
      ? override.models
      : Array.isArray(stored?.models)
        ? stored.models
        : [];
  if (!api_key && !base_url && models.length === 0) return null;
  return { api_key, base_url, models };
}

const isUsable = (provider: OfficialProvider | null): provider is OfficialProvider =>
  provider !== null && provider.api_key !== '' && provider.base_url !== '';

// Backend entries that cannot name a model are left out rather than breaking the sync.
export const usableOfficialModels = (list: unknown): OfficialModel[] =>
  Array.isArray(list)
    ? list.filter((m): m is OfficialModel => m !== null && typeof m === 'object' && trimmed((m as OfficialModel).model_id) !== '')
    : [];

export async function syncOfficialModelList(models: readonly OfficialModel[]): Promise<void> {
  if (models.length === 0) return;
  await invoke('set_official_model_provider_models', {
    models: models.map((m) => ({ model_id: m.model_id, model_name: m.name })),
  });
}

export const upsertCustomModel = (model: CustomModelConfig): Promise<null> =>
  invoke('upsert_custom_model_config', {
    id: model.id,
    providerKey: model.provider_key,
    modelId: model.model_id,
    modelName: model.model_name,
    apiKey: model.api_key,
    baseUrl: model.base_url,
  });

export async function reconcileModelConfig(options: ReconcileOptions = {}): Promise<ModelSyncResult> {
  const officialModels = options.officialModels ?? [];
  const prefix = options.logPrefix ?? 'ModelConfig';

  const localConfig = await invoke('get_model_config');
  const providerKey = trimmed(localConfig?.provider_key) || OFFICIAL_PROVIDER_KEY;
  const modelId = trimmed(localConfig?.model_id);
  const modelName = trimmed(localConfig?.model_name) || modelId;
  const apiKey = trimmed(localConfig?.api_key);
  const baseUrl = trimmed(localConfig?.base_url);

  const officialProvider = mergeOfficialProvider(options.officialProviderOverride, localConfig?.official_provider);
  const usable = isUsable(officialProvider);
  let customModels = (Array.isArray(localConfig?.custom_models) ? localConfig.custom_models : []).map(normalizeCustomModel);

  const isOfficialKey = providerKey === OFFICIAL_PROVIDER_KEY;
  const officialMatch = isOfficialKey && modelId !== '' ? officialModels.find((m) => m.model_id === modelId) : undefined;
  let customMatch = findCustomModel(customModels, providerKey, modelId, apiKey, baseUrl);
  const usesOfficialCredentials =
    isOfficialKey && usable && apiKey === officialProvider.api_key && baseUrl === officialProvider.base_url;
  // A model the backend still offers stays official when the sign-in brought credentials:
  // keeping the old key as a custom model would go on using another account's or a rotated key.
  const staysOfficial = officialMatch !== undefined && usable;

  if (!customMatch && isOfficialKey && !usesOfficialCredentials && !staysOfficial) {
    customMatch = findCustomModel(customModels, CUSTOM_PROVIDER_KEY, modelId, apiKey, baseUrl);
  }

  if (!customMatch && modelId && apiKey && baseUrl && !usesOfficialCredentials && !staysOfficial) {
    const created = normalizeCustomModel({
      id: newCustomModelId(),
      provider_key: isOfficialKey ? CUSTOM_PROVIDER_KEY : providerKey,
      model_id: modelId,
      model_name: modelName,
      api_key: apiKey,
      base_url: baseUrl,
    });
    await upsertCustomModel(created);
    customMatch = created;
    customModels = [
      created,
      ...customModels.filter(
        (m) => m.id !== created.id && !(m.provider_key === created.provider_key && m.model_id === created.model_id),
      ),
    ];
  }

  let selectedModelKey = '';
  let toApply: OfficialModel | undefined;
  if (customMatch) {
    selectedModelKey = customModelKey(customMatch.id);
  } else if (officialMatch) {
    selectedModelKey = officialModelKey(officialMatch.model_id);
    if (usable && !usesOfficialCredentials) toApply = officialMatch;
  } else if (usable && officialModels.length > 0) {
    toApply = officialModels[0];
    selectedModelKey = officialModelKey(toApply.model_id);
  }

  if (toApply && officialProvider) {
    try {
      await invoke('set_model_config', {
        providerKey: OFFICIAL_PROVIDER_KEY,
        modelId: toApply.model_id,
        modelName: toApply.name ?? null,
        apiKey: officialProvider.api_key || null,
        baseUrl: officialProvider.base_url || null,
      });
    } catch (error) {
      log.error(`[${prefix}] Failed to sync model config:`, error);
    }
  }

  return { localConfig, officialProvider, customModels, selectedModelKey };
}

export async function syncModelConfig(options: SyncOptions = {}): Promise<ModelSyncResult> {
  const prefix = options.logPrefix ?? 'ModelConfig';
  const override = options.officialProviderOverride;
  const apiKey = trimmed(override?.api_key);
  const baseUrl = trimmed(override?.base_url);
  if (apiKey && baseUrl) await invoke('set_official_model_provider', { apiKey, baseUrl });

  let officialModels: OfficialModel[] = [];
  try {
    const reply = await apiClient.getModels();
    officialModels = usableOfficialModels(reply?.models);
    await syncOfficialModelList(officialModels);
  } catch (error) {
    log.error(`[${prefix}] Failed to sync official models:`, error);
  }

  const result = await reconcileModelConfig({ officialModels, officialProviderOverride: override, logPrefix: prefix });
  const provider = result.officialProvider;
  if (!result.selectedModelKey && provider && provider.models.length > 0 && !isUsable(provider)) {
    throw new Error(MODEL_CONFIG_MISSING_MESSAGE);
  }
  return result;
}
