import { useEffect, useMemo, useState } from 'react';
import { ModalLayer } from '../../components/ModalLayer';
import { PageHeader } from '../../components/PageHeader';
import { log } from '../../lib/log';
import { BUILT_IN_VERSION, app, updater as shellUpdater, type CustomModelConfig } from '../../shell';
import { useAuthStore } from '../session';
import { TopUpDialog } from '../topup';
import type { UpdaterApi } from '../updates';
import { AccountCard, BalanceModelCard, UpdateCard } from './cards';
import { describeCurrentModel } from './currentModel';
import {
  EMPTY_CUSTOM_FORM,
  NEW_CUSTOM_FORM_KEY,
  buildCustomModel,
  formOf,
  openingEntry,
  presetFormKey,
  savedFormKey,
  type CustomForm,
} from './customModelForm';
import { CustomModelDialog } from './CustomModelDialog';
import { pageFailureText } from './modelSave';
import { ModelSelectDialog } from './ModelSelectDialog';
import { useModelSettings } from './useModelSettings';
import { useUpdateCard } from './useUpdateCard';

const SHELL_UPDATER: UpdaterApi = { check: shellUpdater.check, relaunch: shellUpdater.relaunch };

export function SettingsPage() {
  const user = useAuthStore((s) => s.user);
  const models = useModelSettings();
  const update = useUpdateCard(SHELL_UPDATER);
  const [appVersion, setAppVersion] = useState(BUILT_IN_VERSION);
  const [dialog, setDialog] = useState<{ model: boolean; custom: boolean; topUp: boolean }>({ model: false, custom: false, topUp: false });
  const [savingModel, setSavingModel] = useState(false);
  const [savingCustom, setSavingCustom] = useState(false);
  const [formKey, setFormKey] = useState(NEW_CUSTOM_FORM_KEY);
  const [form, setForm] = useState<CustomForm>(EMPTY_CUSTOM_FORM);
  const [customError, setCustomError] = useState('');

  useEffect(() => {
    app.getVersion().then(
      (version) => {
        if (typeof version === 'string' && version.trim() !== '') setAppVersion(version.trim());
      },
      (error: unknown) => log.warn('[Settings] Failed to resolve app version:', error),
    );
    void useAuthStore.getState().fetchUserQuota();
  }, []);

  const current = useMemo(
    () =>
      describeCurrentModel({
        selectedModelKey: models.selectedModelKey,
        customModels: models.customModels,
        officialModels: models.officialModels,
        localConfig: models.localConfig,
        loading: models.loading,
        modelsError: models.modelsError,
      }),
    [models.selectedModelKey, models.customModels, models.officialModels, models.localConfig, models.loading, models.modelsError],
  );

  const show = (which: keyof typeof dialog, open: boolean) => setDialog((d) => ({ ...d, [which]: open }));

  const openCustomDialog = () => {
    const entry = openingEntry(models.selectedModelKey, models.customModels);
    setFormKey(entry.formKey);
    setForm(entry.form);
    setCustomError('');
    show('custom', true);
  };

  const saveModel = async () => {
    setSavingModel(true);
    try {
      await models.saveSelected();
      show('model', false);
    } catch (error) {
      log.error('[Settings] 保存模型配置失败:', error);
      window.alert(pageFailureText(error, '保存失败，请重试'));
    } finally {
      setSavingModel(false);
    }
  };

  const saveCustomModel = async () => {
    const built = buildCustomModel(form, formKey, models.customModels);
    if ('error' in built) {
      setCustomError(built.error);
      return;
    }
    setSavingCustom(true);
    setCustomError('');
    try {
      await models.saveCustom(built.model);
      setFormKey(savedFormKey(built.model.id));
      setDialog((d) => ({ ...d, model: false, custom: false }));
    } catch (error) {
      log.error('[Settings] 保存自定义模型失败:', error);
      setCustomError(pageFailureText(error, '保存自定义模型失败'));
    } finally {
      setSavingCustom(false);
    }
  };

  return (
    <section className="flex h-full min-w-0 flex-1 flex-col" data-page="settings">
      <PageHeader title="设置中心" description="账户、模型与系统配置" />
      <div className="app-scrollbar flex-1 space-y-4 overflow-y-auto px-6 py-5">
        <BalanceModelCard
          quota={user?.quota}
          selectedModelName={current.name}
          selectedModelDetail={current.detail}
          modelsError={models.modelsError}
          onOpenPaymentModal={() => show('topUp', true)}
          onOpenModelModal={() => show('model', true)}
          onRetryModels={() => void models.reload()}
        />
        <AccountCard phone={user?.phone} onLogout={() => useAuthStore.getState().logout()} />
        <UpdateCard
          appVersion={appVersion}
          updateStatus={update.status}
          updateVersion={update.version}
          updateProgress={update.progress}
          updateMessage={update.message}
          onPrimaryAction={update.primaryAction}
        />
      </div>

      {dialog.model && (
        <ModalLayer testId="model-layer" onDismiss={() => show('model', false)}>
          <ModelSelectDialog
            customModels={models.customModels}
            models={models.officialModels}
            selectedModelKey={models.selectedModelKey}
            modelsError={models.modelsError}
            isModelsLoading={models.loading}
            isSaving={savingModel}
            canSaveModel={models.selectedModelKey !== '' && !savingModel}
            onClose={() => show('model', false)}
            onOpenCustomModelModal={openCustomDialog}
            onRetryModels={() => void models.reload()}
            onSelectModelKey={models.setSelectedModelKey}
            onSave={() => void saveModel()}
          />
        </ModalLayer>
      )}
      {dialog.custom && (
        <ModalLayer level={2} testId="custom-model-layer" onDismiss={() => !savingCustom && show('custom', false)}>
          <CustomModelDialog
            customModels={models.customModels}
            customConfigSelectionKey={formKey}
            selectedModelKey={models.selectedModelKey}
            customForm={form}
            customModelError={customError}
            isSavingCustomModel={savingCustom}
            onClose={() => show('custom', false)}
            onResetCustomModelForm={() => {
              setFormKey(NEW_CUSTOM_FORM_KEY);
              setForm(EMPTY_CUSTOM_FORM);
              setCustomError('');
            }}
            onSelectSavedCustomConfig={(model: CustomModelConfig) => {
              setFormKey(savedFormKey(model.id));
              setForm(formOf(model));
              setCustomError('');
            }}
            onSelectPresetConfig={(id) => {
              setFormKey(presetFormKey(id));
              setCustomError('');
            }}
            onSaveCustomModel={() => void saveCustomModel()}
            onCustomFormChange={(field, value) => setForm((f) => ({ ...f, [field]: value }))}
          />
        </ModalLayer>
      )}
      {dialog.topUp && (
        <ModalLayer testId="settings-topup-layer" onDismiss={() => show('topUp', false)}>
          <TopUpDialog onClose={() => show('topUp', false)} />
        </ModalLayer>
      )}
    </section>
  );
}
