// The page's model state: the load through the reconciliation, the selection, and the two saves.
import { useCallback, useEffect, useRef, useState } from 'react';
import { apiClient } from '../../api/ApiClient';
import { log } from '../../lib/log';
import { invoke, type CustomModelConfig, type ModelConfig } from '../../shell';
import {
  customModelKey,
  reconcileModelConfig,
  syncOfficialModelList,
  upsertCustomModel,
  usableOfficialModels,
  type OfficialModel,
  type OfficialProvider,
} from '../session';
import { modelArgsOf, resolveModelSave } from './modelSave';
import { withSavedModel } from './customModelForm';

export const OFFICIAL_LIST_FAILED = '官方模型列表加载失败';
export const MODEL_CONFIG_FAILED = '加载模型配置失败';

export function useModelSettings() {
  const [officialModels, setOfficialModels] = useState<OfficialModel[]>([]);
  const [customModels, setCustomModels] = useState<CustomModelConfig[]>([]);
  const [selectedModelKey, setSelectedModelKey] = useState('');
  const [officialProvider, setOfficialProvider] = useState<OfficialProvider | null>(null);
  const [localConfig, setLocalConfig] = useState<ModelConfig | null>(null);
  const [loading, setLoading] = useState(true);
  const [modelsError, setModelsError] = useState('');
  // Only the latest load may write the page's state.
  const loadRun = useRef(0);

  const load = useCallback(async () => {
    const run = ++loadRun.current;
    const current = () => loadRun.current === run;
    setLoading(true);
    setModelsError('');
    let noted = '';
    let official: OfficialModel[] = [];
    try {
      const reply = await apiClient.getModels();
      official = usableOfficialModels(reply?.models);
      if (official.length > 0) {
        await syncOfficialModelList(official).catch((error: unknown) => log.error('[Settings] 同步官方模型列表失败:', error));
      }
    } catch (error) {
      log.error('[Settings] 加载模型列表失败:', error);
      official = [];
      noted = OFFICIAL_LIST_FAILED;
    }
    if (!current()) return;
    setOfficialModels(official);
    try {
      const result = await reconcileModelConfig({ officialModels: official, logPrefix: 'Settings' });
      if (!current()) return;
      setLocalConfig(result.localConfig);
      setOfficialProvider(result.officialProvider);
      setCustomModels(result.customModels);
      setSelectedModelKey(result.selectedModelKey);
    } catch (error) {
      if (!current()) return;
      log.error('[Settings] 加载模型配置失败:', error);
      if (!noted) noted = MODEL_CONFIG_FAILED;
      setLocalConfig(null);
      setOfficialProvider(null);
      setCustomModels([]);
      setSelectedModelKey('');
    }
    setModelsError(noted);
    setLoading(false);
  }, []);

  useEffect(() => {
    void load();
    return () => {
      loadRun.current++;
    };
  }, [load]);

  // Applies the selected model; throws the page's own refusal or the command's failure.
  const saveSelected = async () => {
    await invoke('set_model_config', resolveModelSave(selectedModelKey, customModels, officialModels, officialProvider));
  };

  // Stores the model, then applies it; the page's list and selection follow only when both did.
  const saveCustom = async (model: CustomModelConfig) => {
    await upsertCustomModel(model);
    await invoke('set_model_config', modelArgsOf(model));
    setCustomModels((list) => withSavedModel(list, model));
    setSelectedModelKey(customModelKey(model.id));
  };

  return {
    officialModels,
    customModels,
    selectedModelKey,
    setSelectedModelKey,
    localConfig,
    loading,
    modelsError,
    reload: load,
    saveSelected,
    saveCustom,
  };
}
