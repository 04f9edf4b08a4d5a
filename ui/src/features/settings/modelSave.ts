// What "保存" in the model dialog applies: the arguments of set_model_config for the selected key,
// or the page's own refusal.
import type { CommandArgs, CustomModelConfig } from '../../shell';
import { OFFICIAL_PROVIDER_KEY, customModelKey, officialModelKey, type OfficialModel, type OfficialProvider } from '../session';

export type ModelConfigArgs = CommandArgs<'set_model_config'>;

export const modelArgsOf = (model: CustomModelConfig): ModelConfigArgs => ({
  providerKey: model.provider_key,
  modelId: model.model_id,
  modelName: model.model_name,
  apiKey: model.api_key,
  baseUrl: model.base_url,
});

export function resolveModelSave(
  selectedModelKey: string,
  customModels: readonly CustomModelConfig[],
  officialModels: readonly OfficialModel[],
  officialProvider: OfficialProvider | null,
): ModelConfigArgs {
  if (selectedModelKey.startsWith(customModelKey(''))) {
    const model = customModels.find((m) => customModelKey(m.id) === selectedModelKey);
    if (!model) throw new Error('未找到选中的自定义模型');
    return modelArgsOf(model);
  }
  const model = officialModels.find((m) => officialModelKey(m.model_id) === selectedModelKey);
  if (!model) throw new Error('未找到选中的官方模型');
  if (!officialProvider?.api_key || !officialProvider.base_url) throw new Error('官方模型 Provider 配置缺失，请重新登录后再试');
  return {
    providerKey: OFFICIAL_PROVIDER_KEY,
    modelId: model.model_id,
    modelName: model.name,
    apiKey: officialProvider.api_key,
    baseUrl: officialProvider.base_url,
  };
}

// A failure as the text the page shows: its own refusals carry a message, a command's plain text
// does not and gets the fallback.
export const pageFailureText = (failure: unknown, fallback: string): string =>
  failure instanceof Error && failure.message !== '' ? failure.message : fallback;
