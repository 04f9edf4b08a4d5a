import { beforeEach, describe, expect, it, vi } from 'vitest';
import type { ModelConfig } from '../../shell';
import { installFakeBridge, rejects, returns, type RecordedCall } from '../../test/fakeBridge';
import { MODEL_CONFIG_MISSING_MESSAGE, normalizeCustomModel, syncModelConfig } from './modelSync';

const MODELS = [
  { model_id: 'm-1', name: 'Model One', recommended: true },
  { model_id: 'm-2', name: 'Model Two' },
];
const STORED_MODELS = [
  { model_id: 'm-1', model_name: 'Model One' },
  { model_id: 'm-2', model_name: 'Model Two' },
];
const NEW = { api_key: 'sk-new', base_url: 'https://llm.example/v1' };
const OLD = { api_key: 'sk-old', base_url: 'https://llm.example/v1' };
const CUSTOM = { id: 'c1', provider_key: 'deepseek', model_id: 'ds', model_name: 'DS', api_key: 'sk-ds', base_url: 'https://ds/v1' };
const CUSTOM_UNDER_CUSTOM = { id: 'c2', provider_key: 'custom', model_id: 'other', model_name: 'other', api_key: 'sk-old', base_url: OLD.base_url };

const config = (over: Partial<ModelConfig> = {}): ModelConfig => ({
  provider_key: 'kv',
  model_id: '',
  model_name: '',
  api_key: '',
  base_url: '',
  official_provider: null,
  custom_models: [],
  ...over,
});

const signInCalls = [
  { cmd: 'set_official_model_provider', args: { apiKey: NEW.api_key, baseUrl: NEW.base_url } },
  { cmd: 'set_official_model_provider_models', args: { models: STORED_MODELS } },
  { cmd: 'get_model_config', args: undefined },
];
const applyFirst = (creds = NEW) => ({
  cmd: 'set_model_config',
  args: { providerKey: 'kv', modelId: 'm-1', modelName: 'Model One', apiKey: creds.api_key, baseUrl: creds.base_url },
});

// fetch answering GET /models with the given models, or failing.
function stubModels(models: unknown[] | null) {
  vi.stubGlobal(
    'fetch',
    vi.fn(async () =>
      models === null
        ? new Response(JSON.stringify({ error: 'down' }), { status: 503, headers: { 'Content-Type': 'application/json' } })
        : new Response(JSON.stringify({ models }), { status: 200, headers: { 'Content-Type': 'application/json' } }),
    ),
  );
}

const script = (local: ModelConfig) => ({
  get_model_config: returns(local),
  set_official_model_provider: returns(null),
  set_official_model_provider_models: returns(null),
  set_model_config: returns(null),
  upsert_custom_model_config: returns(null),
});

beforeEach(() => {
  for (const level of ['log', 'warn', 'error'] as const) vi.spyOn(console, level).mockImplementation(() => {});
  vi.spyOn(crypto, 'randomUUID').mockReturnValue('00000000-0000-4000-8000-000000000001');
});

describe('model sync', () => {
  // [case, native configuration, backend models (null: fetch fails), override, expected calls, key or failure]
  const cases: Array<[string, ModelConfig, unknown[] | null, typeof NEW | null, RecordedCall[], string | Error]> = [
    ['first sign-in on a fresh installation applies the first official model', config(), MODELS, NEW, [...signInCalls, applyFirst()], 'official:m-1'],
    [
      'an official-key selection with other credentials and no listed model becomes a custom model',
      config({ model_id: 'other', model_name: 'Other', ...OLD }),
      MODELS,
      NEW,
      [
        ...signInCalls,
        {
          cmd: 'upsert_custom_model_config',
          args: { id: '00000000-0000-4000-8000-000000000001', providerKey: 'custom', modelId: 'other', modelName: 'Other', apiKey: 'sk-old', baseUrl: OLD.base_url },
        },
      ],
      'custom:00000000-0000-4000-8000-000000000001',
    ],
    [
      'a selection equal to a stored custom model is selected as it, nothing written',
      config({ ...CUSTOM, official_provider: { ...NEW, models: STORED_MODELS }, custom_models: [CUSTOM] }),
      MODELS,
      NEW,
      signInCalls,
      'custom:c1',
    ],
    [
      'an official-key selection found as a custom model under "custom" is selected as it',
      config({ model_id: 'other', ...OLD, custom_models: [CUSTOM_UNDER_CUSTOM] }),
      MODELS,
      NEW,
      signInCalls,
      'custom:c2',
    ],
    [
      'a listed official model with a rotated key is re-applied with the new key, the old key not kept',
      config({ model_id: 'm-1', model_name: 'Model One', ...OLD, official_provider: { ...OLD, models: STORED_MODELS } }),
      MODELS,
      NEW,
      [...signInCalls, applyFirst()],
      'official:m-1',
    ],
    [
      'a listed official model without key or address is re-applied with the official credentials',
      config({ model_id: 'm-1' }),
      MODELS,
      NEW,
      [...signInCalls, applyFirst()],
      'official:m-1',
    ],
    [
      'a listed official model on the official credentials is selected, nothing written',
      config({ model_id: 'm-1', ...NEW, official_provider: { ...NEW, models: STORED_MODELS } }),
      MODELS,
      NEW,
      signInCalls,
      'official:m-1',
    ],
    [
      'an official model the backend no longer lists is replaced by the first listed one',
      config({ model_id: 'm-gone', ...NEW, official_provider: { ...NEW, models: STORED_MODELS } }),
      MODELS,
      NEW,
      [...signInCalls, applyFirst()],
      'official:m-1',
    ],
    [
      'at start-up, listed models without stored credentials fail as missing',
      config({ official_provider: { api_key: '', base_url: '', models: STORED_MODELS } }),
      MODELS,
      null,
      signInCalls.slice(1),
      new Error(MODEL_CONFIG_MISSING_MESSAGE),
    ],
    [
      'without the backend list a custom selection is still found',
      config({ ...CUSTOM, custom_models: [CUSTOM] }),
      null,
      null,
      [{ cmd: 'get_model_config', args: undefined }],
      'custom:c1',
    ],
    [
      'without the backend list an official selection on the official credentials selects nothing',
      config({ model_id: 'm-1', ...NEW, official_provider: { ...NEW, models: STORED_MODELS } }),
      null,
      null,
      [{ cmd: 'get_model_config', args: undefined }],
      '',
    ],
  ];

  it.each(cases)('%s', async (_name, local, models, override, calls, outcome) => {
    const bridge = installFakeBridge(script(local));
    stubModels(models);
    const run = syncModelConfig({ officialProviderOverride: override, logPrefix: 'Login' });
    if (outcome instanceof Error) await expect(run).rejects.toThrow(outcome.message);
    else expect((await run).selectedModelKey).toBe(outcome);
    expect(bridge.calls).toEqual(calls);
  });

  it('puts a created custom model first and drops an older entry of the same provider and model', async () => {
    const stale = { ...CUSTOM_UNDER_CUSTOM, api_key: 'sk-older' };
    installFakeBridge(script(config({ model_id: 'other', ...OLD, custom_models: [CUSTOM, stale] })));
    stubModels(MODELS);
    const result = await syncModelConfig({ officialProviderOverride: NEW });
    expect(result.customModels.map((m) => [m.id, m.api_key])).toEqual([
      ['00000000-0000-4000-8000-000000000001', 'sk-old'],
      ['c1', 'sk-ds'],
    ]);
    expect(result.officialProvider).toEqual({ ...NEW, models: [] });
  });

  // [case, failing command, whether the sync fails]
  const failures: Array<[string, string, boolean]> = [
    ['storing the official credentials', 'set_official_model_provider', true],
    ['reading the native configuration', 'get_model_config', true],
    ['storing the official list', 'set_official_model_provider_models', false],
    ['applying the official model', 'set_model_config', false],
  ];
  it.each(failures)('a failure of %s (%s) stops the sync: %s', async (_name, cmd, stops) => {
    const bridge = installFakeBridge({ ...script(config()), [cmd]: rejects('disk full') });
    stubModels(MODELS);
    const run = syncModelConfig({ officialProviderOverride: NEW });
    if (stops) await expect(run).rejects.toBe('disk full');
    else expect((await run).selectedModelKey).toBe('official:m-1');
    // The list that was fetched is used even when storing it failed.
    if (!stops) expect(bridge.commands()).toContain('set_model_config');
  });

  it('a failure to store a made custom model stops the sync', async () => {
    installFakeBridge({ ...script(config({ model_id: 'other', ...OLD })), upsert_custom_model_config: rejects('provider_key + 模型 ID 组合不能重复') });
    stubModels(MODELS);
    await expect(syncModelConfig({ officialProviderOverride: NEW })).rejects.toBe('provider_key + 模型 ID 组合不能重复');
  });

  it('backend entries without a model id are left out of the stored list', async () => {
    const bridge = installFakeBridge(script(config()));
    stubModels([null, { name: 'no id' }, { model_id: '  ' }, ...MODELS]);
    await syncModelConfig({ officialProviderOverride: NEW });
    expect(bridge.calls[1]).toEqual({ cmd: 'set_official_model_provider_models', args: { models: STORED_MODELS } });
  });
});

it.each([
  [{ id: ' a ', model_id: ' m ', api_key: ' k ', base_url: ' u ' }, { id: 'a', provider_key: 'custom', model_id: 'm', model_name: 'm', api_key: 'k', base_url: 'u' }],
  [{ id: 'a', provider_key: ' ds ', model_id: 'm', model_name: '  ', api_key: '', base_url: '' }, { id: 'a', provider_key: 'ds', model_id: 'm', model_name: 'm', api_key: '', base_url: '' }],
])('normalizeCustomModel %j', (input, expected) => {
  expect(normalizeCustomModel(input)).toEqual(expected);
});
