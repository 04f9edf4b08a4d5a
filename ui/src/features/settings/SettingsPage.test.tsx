import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { apiClient } from '../../api/ApiClient';
import type { CustomModelConfig, ModelConfig } from '../../shell';
import { deferred, installFakeBridge, rejects, returns, type FakeBridge, type ScriptedAnswer } from '../../test/fakeBridge';
import { useAuthStore } from '../session';
import { SettingsPage } from './SettingsPage';

const USER = { id: 1, phone: '13800138000', quota: 12.5 };
const OFFICIAL = [
  { model_id: 'chat', name: 'Chat', description: '日常对话', recommended: true, input_price: 2, output_price: 8 },
  { model_id: 'reasoner', name: 'Reasoner', description: '', recommended: false, input_price: 4, output_price: 16 },
];
const SAVED: CustomModelConfig = { id: 'c1', provider_key: 'custom', model_id: 'kimi-k2.5', model_name: 'Kimi 自定义', api_key: 'sk-saved', base_url: 'https://k/v1' };
const config = (changes: Partial<ModelConfig> = {}): ModelConfig => ({
  provider_key: 'kv',
  model_id: 'chat',
  model_name: 'Chat',
  api_key: 'ok',
  base_url: 'https://o/v1',
  official_provider: { api_key: 'ok', base_url: 'https://o/v1', models: [] },
  custom_models: [],
  ...changes,
});

let bridge: FakeBridge;

function setUp(local: ModelConfig | (() => Promise<ModelConfig>) = config(), models: unknown = () => Promise.resolve({ models: OFFICIAL })) {
  useAuthStore.setState({ user: { ...USER }, isAuthenticated: true, token: 't' });
  vi.spyOn(apiClient, 'getModels').mockImplementation(models as never);
  vi.spyOn(apiClient, 'getUserInfo').mockResolvedValue({ quota: 30 });
  bridge = installFakeBridge({
    get_model_config: typeof local === 'function' ? local : returns(local),
    set_official_model_provider_models: returns(null),
    set_model_config: returns(null),
    upsert_custom_model_config: returns(null),
    cleanup_client: returns(null),
    'plugin:app|version': rejects('plugin:app|version not allowed'),
    'plugin:updater|check': returns(null),
  });
}

async function page() {
  render(<SettingsPage />);
  await act(async () => {});
}

const text = (id: string) => screen.getByTestId(id).textContent;
const args = (cmd: string) => bridge.calls.filter((c) => c.cmd === cmd).map((c) => c.args);

beforeEach(() => {
  for (const level of ['log', 'warn', 'error'] as const) vi.spyOn(console, level).mockImplementation(() => {});
});

describe('opening the settings page', () => {
  it('asks for the version, the balance, an update and the models at once', async () => {
    setUp();
    const models = deferred<{ models: typeof OFFICIAL }>();
    vi.mocked(apiClient.getModels).mockReturnValue(models.promise);
    render(<SettingsPage />);
    expect(bridge.commands()).toEqual(expect.arrayContaining(['plugin:app|version', 'plugin:updater|check']));
    expect(apiClient.getUserInfo).toHaveBeenCalledTimes(1);
    expect(apiClient.getModels).toHaveBeenCalledTimes(1);
    expect(text('current-model-name')).toBe('加载中...');
    await act(async () => models.resolve({ models: OFFICIAL }));
    expect(text('current-model-name')).toBe('Chat');
    expect(text('current-model-detail')).toBe('官方模型 · 日常对话');
    expect(text('settings-balance')).toBe('¥30');
    expect(text('account-phone')).toBe('138****8000');
  });

  it('keeps the built-in version when the shell does not tell its own, and logs why', async () => {
    setUp();
    await page();
    expect(screen.getByText('当前版本 v0.2.32')).toBeTruthy();
    expect(console.warn).toHaveBeenCalledWith('[Settings] Failed to resolve app version:', 'plugin:app|version not allowed');
  });

  it('shows the version the shell reports', async () => {
    setUp();
    bridge.answer('plugin:app|version', returns(' 0.3.0 '));
    await page();
    expect(screen.getByText('当前版本 v0.3.0')).toBeTruthy();
  });

  it('hands the official list to the native store', async () => {
    setUp();
    await page();
    expect(args('set_official_model_provider_models')).toEqual([
      { models: [{ model_id: 'chat', model_name: 'Chat' }, { model_id: 'reasoner', model_name: 'Reasoner' }] },
    ]);
  });

  // [case, models reply, local configuration, error, name]
  it.each<[string, () => Promise<unknown>, () => Promise<ModelConfig>, string, string]>([
    ['the official list fails', () => Promise.reject(new Error('offline')), () => Promise.resolve(config()), '官方模型列表加载失败', 'Chat'],
    ['the local configuration fails', () => Promise.resolve({ models: OFFICIAL }), () => Promise.reject('boom'), '加载模型配置失败', '未配置模型'],
    ['both fail', () => Promise.reject(new Error('offline')), () => Promise.reject('boom'), '官方模型列表加载失败', '未配置模型'],
  ])('%s: the error and a retry', async (_case, models, local, error, name) => {
    setUp(local, models);
    await page();
    expect(text('models-error')).toBe(error);
    expect(text('current-model-name')).toBe(name);
    vi.mocked(apiClient.getModels).mockResolvedValue({ models: OFFICIAL });
    bridge.answer('get_model_config', returns(config()));
    fireEvent.click(screen.getByText('重试加载模型'));
    await act(async () => {});
    expect(screen.queryByTestId('models-error')).toBeNull();
    expect(text('current-model-name')).toBe('Chat');
  });
});

describe('the model dialog', () => {
  const open = async () => {
    await page();
    fireEvent.click(screen.getByText('调整模型配置'));
    return screen.getByTestId('model-dialog');
  };

  it('lists both sections; a chosen card moves the balance card at once; "保存" applies it', async () => {
    setUp(config({ custom_models: [SAVED] }));
    const dialog = await open();
    expect(within(dialog).getByText('Kimi 自定义')).toBeTruthy();
    expect(within(dialog).getByText('推荐')).toBeTruthy();
    expect(within(dialog).getByText('Brontal 官方模型')).toBeTruthy();
    expect(within(dialog).getByText('输入: 4 / 每百万 tokens')).toBeTruthy();
    fireEvent.click(dialog.querySelector('[data-model-key="official:reasoner"]')!);
    expect(text('current-model-name')).toBe('Reasoner');
    expect(within(dialog).getAllByText('当前选择')).toHaveLength(1);
    fireEvent.click(within(dialog).getByText('保存'));
    await act(async () => {});
    expect(args('set_model_config')).toEqual([{ providerKey: 'kv', modelId: 'reasoner', modelName: 'Reasoner', apiKey: 'ok', baseUrl: 'https://o/v1' }]);
    expect(screen.queryByTestId('model-dialog')).toBeNull();
  });

  it('applies a custom model with its own credentials', async () => {
    setUp(config({ custom_models: [SAVED] }));
    const dialog = await open();
    fireEvent.click(dialog.querySelector('[data-model-key="custom:c1"]')!);
    fireEvent.click(within(dialog).getByText('保存'));
    await act(async () => {});
    expect(args('set_model_config')).toEqual([{ providerKey: 'custom', modelId: 'kimi-k2.5', modelName: 'Kimi 自定义', apiKey: 'sk-saved', baseUrl: 'https://k/v1' }]);
  });

  // [case, official provider, set_model_config answer, alert]
  it.each<[string, ModelConfig['official_provider'], ScriptedAnswer, string]>([
    ['no official base URL', { api_key: 'ok', base_url: '', models: [] }, returns(null), '官方模型 Provider 配置缺失，请重新登录后再试'],
    ['a failing command', { api_key: 'ok', base_url: 'https://o/v1', models: [] }, rejects('Failed to sync OpenClaw config: disk full'), '保存失败，请重试'],
  ])('%s: an alert, and the dialog stays', async (_case, provider, answer, alert) => {
    setUp(config({ provider_key: 'custom', model_id: 'none', api_key: '', base_url: '', official_provider: provider }));
    bridge.answer('set_model_config', answer);
    const shown = vi.spyOn(window, 'alert').mockImplementation(() => {});
    const dialog = await open();
    fireEvent.click(dialog.querySelector('[data-model-key="official:chat"]')!);
    fireEvent.click(within(dialog).getByText('保存'));
    await act(async () => {});
    expect(shown).toHaveBeenCalledWith(alert);
    expect(console.error).toHaveBeenCalledWith('[Settings] 保存模型配置失败:', expect.anything());
    expect(screen.getByTestId('model-dialog')).toBeTruthy();
  });

  it('"保存" stays disabled without a selection; "取消" keeps the choice unsaved', async () => {
    setUp(() => Promise.reject('boom'));
    const dialog = await open();
    expect((within(dialog).getByText('保存') as HTMLButtonElement).disabled).toBe(true);
    expect(within(dialog).getByText('加载模型配置失败，你仍然可以管理自定义模型或稍后重试。')).toBeTruthy();
    fireEvent.click(dialog.querySelector('[data-model-key="official:reasoner"]')!);
    fireEvent.click(within(dialog).getByText('取消'));
    expect(text('current-model-name')).toBe('Reasoner');
    expect(args('set_model_config')).toEqual([]);
  });
});

describe('the custom model dialog', () => {
  const openCustom = async () => {
    await page();
    fireEvent.click(screen.getByText('调整模型配置'));
    fireEvent.click(screen.getByText('自定义模型配置'));
    return screen.getByTestId('custom-model-dialog');
  };
  const type = (dialog: HTMLElement, values: Record<string, string>) => {
    for (const [name, value] of Object.entries(values)) {
      fireEvent.change(dialog.querySelector(`input[name=${name}]`)!, { target: { value } });
    }
  };
  const NEW = { modelName: ' 我的模型 ', modelId: 'my-model', apiKey: 'sk-typed-secret', baseUrl: 'https://m/v1' };

  it('saves a new model: stored, then applied, both dialogs closed and the balance card names it', async () => {
    setUp();
    const dialog = await openCustom();
    expect(within(dialog).getByText('新建自定义模型')).toBeTruthy();
    type(dialog, NEW);
    fireEvent.click(within(dialog).getByText('保存并应用'));
    await act(async () => {});
    const upsert = args('upsert_custom_model_config')[0]!;
    expect(upsert).toMatchObject({ providerKey: 'custom', modelId: 'my-model', modelName: '我的模型', apiKey: 'sk-typed-secret', baseUrl: 'https://m/v1' });
    expect(upsert.id).toMatch(/\S/);
    expect(args('set_model_config')).toEqual([{ providerKey: 'custom', modelId: 'my-model', modelName: '我的模型', apiKey: 'sk-typed-secret', baseUrl: 'https://m/v1' }]);
    const order = bridge.commands().filter((c) => c === 'upsert_custom_model_config' || c === 'set_model_config');
    expect(order).toEqual(['upsert_custom_model_config', 'set_model_config']);
    expect(screen.queryByTestId('custom-model-dialog')).toBeNull();
    expect(screen.queryByTestId('model-dialog')).toBeNull();
    expect(text('current-model-name')).toBe('我的模型');
    expect(text('current-model-detail')).toBe('自定义模型');
    const logged = JSON.stringify(vi.mocked(console.log).mock.calls.concat(vi.mocked(console.warn).mock.calls, vi.mocked(console.error).mock.calls));
    expect(logged).not.toContain('sk-typed-secret');
  });

  it('hides the key until asked', async () => {
    setUp();
    const dialog = await openCustom();
    const key = dialog.querySelector('input[name=apiKey]') as HTMLInputElement;
    expect(key.type).toBe('password');
    fireEvent.click(within(dialog).getByText('显示'));
    expect(key.type).toBe('text');
    fireEvent.click(within(dialog).getByText('隐藏'));
    expect(key.type).toBe('password');
  });

  // [case, typed values, error]
  it.each<[string, Record<string, string>, string]>([
    ['an empty field', { ...NEW, baseUrl: '  ' }, '请完整填写模型名称、模型 ID、API Key 和 Base URL'],
    ['the provider and model id of a saved model', { ...NEW, modelId: ' kimi-k2.5 ' }, 'provider_key + 模型 ID 组合不能重复'],
  ])('%s is refused before any command', async (_case, values, error) => {
    setUp(config({ custom_models: [SAVED] }));
    const dialog = await openCustom();
    fireEvent.click(within(dialog).getByLabelText('新增自定义模型'));
    type(dialog, values);
    fireEvent.click(within(dialog).getByText('保存并应用'));
    await act(async () => {});
    expect(text('custom-model-error')).toBe(error);
    expect(args('upsert_custom_model_config')).toEqual([]);
    expect(args('set_model_config')).toEqual([]);
    // Typing keeps the error until the next save.
    type(dialog, { modelName: 'x' });
    expect(text('custom-model-error')).toBe(error);
  });

  it('opens on the selected custom model; saving it unchanged succeeds under its own id', async () => {
    setUp(config({ provider_key: 'custom', model_id: 'kimi-k2.5', model_name: 'Kimi 自定义', api_key: 'sk-saved', base_url: 'https://k/v1', custom_models: [SAVED] }));
    const dialog = await openCustom();
    expect(text('custom-dialog-title')).toBe('Kimi 自定义');
    expect(within(dialog).getByText('编辑配置')).toBeTruthy();
    expect(within(dialog).getByText('当前使用中')).toBeTruthy();
    fireEvent.click(within(dialog).getByText('更新并应用'));
    await act(async () => {});
    expect(args('upsert_custom_model_config')).toEqual([
      { id: 'c1', providerKey: 'custom', modelId: 'kimi-k2.5', modelName: 'Kimi 自定义', apiKey: 'sk-saved', baseUrl: 'https://k/v1' },
    ]);
    expect(screen.queryByTestId('custom-model-dialog')).toBeNull();
  });

  it('a preset shows as not yet open', async () => {
    setUp();
    const dialog = await openCustom();
    fireEvent.click(within(dialog).getByText('Kimi'));
    expect(text('custom-dialog-title')).toBe('Kimi');
    expect(within(dialog).getByText('K')).toBeTruthy();
    const closed = within(dialog).getAllByText('暂未开放');
    expect(closed.some((e) => e.tagName === 'BUTTON' && (e as HTMLButtonElement).disabled)).toBe(true);
    expect(dialog.querySelector('input')).toBeNull();
  });

  it.each([
    ['the store refuses', rejects('provider_key + 模型 ID 组合不能重复'), returns(null)],
    ['applying fails', returns(null), rejects('model_id is required')],
  ])('%s: the fixed text, the dialog stays, the page list unchanged', async (_case, upsert, set) => {
    setUp();
    bridge.answer('upsert_custom_model_config', upsert);
    bridge.answer('set_model_config', set);
    const dialog = await openCustom();
    type(dialog, NEW);
    fireEvent.click(within(dialog).getByText('保存并应用'));
    await act(async () => {});
    expect(text('custom-model-error')).toBe('保存自定义模型失败');
    expect(console.error).toHaveBeenCalledWith('[Settings] 保存自定义模型失败:', expect.anything());
    expect(within(dialog).queryByTestId('custom-entry')).toBeNull();
    expect(text('current-model-name')).toBe('Chat');
  });
});

describe('the account and top-up', () => {
  it('"退出登录" signs out through the store', async () => {
    setUp();
    await page();
    fireEvent.click(screen.getByTestId('logout'));
    await act(async () => {});
    expect(bridge.commands()).toContain('cleanup_client');
    expect(useAuthStore.getState().isAuthenticated).toBe(false);
  });

  it('without a phone the account card says "未绑定"', async () => {
    setUp();
    useAuthStore.setState({ user: { id: 1, phone: '', quota: 0 } });
    await page();
    expect(text('account-phone')).toBe('未绑定');
  });

  it('"去充值" opens the top-up dialog over the page; a click outside closes it', async () => {
    setUp();
    vi.spyOn(apiClient, 'getPayMethods').mockReturnValue(new Promise(() => {}));
    await page();
    fireEvent.click(screen.getByText('去充值'));
    expect(screen.getByText('账户充值')).toBeTruthy();
    fireEvent.click(screen.getByText('加载支付方式中...'));
    expect(screen.getByText('账户充值')).toBeTruthy();
    fireEvent.click(screen.getByTestId('settings-topup-layer'));
    await waitFor(() => expect(screen.queryByText('账户充值')).toBeNull());
  });
});
