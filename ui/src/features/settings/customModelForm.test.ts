import { describe, expect, it } from 'vitest';
import type { CustomModelConfig } from '../../shell';
import {
  DUPLICATE_MODEL_MESSAGE,
  EMPTY_CUSTOM_FORM,
  INCOMPLETE_FORM_MESSAGE,
  NEW_CUSTOM_FORM_KEY,
  buildCustomModel,
  openingEntry,
  presetFormKey,
  savedFormKey,
  withSavedModel,
  type CustomForm,
} from './customModelForm';

const model = (id: string, model_id: string, provider_key = 'custom'): CustomModelConfig => ({
  id,
  provider_key,
  model_id,
  model_name: `Name ${id}`,
  api_key: `key-${id}`,
  base_url: 'https://api.example.com/v1',
});
const a = model('a', 'kimi-k2.5');
const b = model('b', 'deepseek-chat', 'moon');
const c = model('c', 'other');
const list = [a, b, c];
const form: CustomForm = { modelName: ' 新模型 ', modelId: ' new-model ', apiKey: ' sk-1 ', baseUrl: ' https://x/v1 ' };

describe('saving the custom model form', () => {
  it.each<[string, Partial<CustomForm>]>([
    ['no name', { modelName: '' }],
    ['an id of blanks', { modelId: '   ' }],
    ['no key', { apiKey: '' }],
    ['no base URL', { baseUrl: '\t' }],
  ])('%s: every field is required', (_case, change) => {
    expect(buildCustomModel({ ...form, ...change }, NEW_CUSTOM_FORM_KEY, list)).toEqual({ error: INCOMPLETE_FORM_MESSAGE });
  });

  // [case, form key, model id, provider key of the result or the refusal]
  it.each<[string, string, string, string | { error: string }]>([
    ['a new entry with the id of a "custom" entry', NEW_CUSTOM_FORM_KEY, 'kimi-k2.5', { error: DUPLICATE_MODEL_MESSAGE }],
    ['a new entry with the id of another provider\'s entry', NEW_CUSTOM_FORM_KEY, 'deepseek-chat', 'custom'],
    ['editing an entry keeps its provider key', savedFormKey('b'), 'deepseek-chat', 'moon'],
    ['editing an entry onto another "custom" entry\'s id', savedFormKey('c'), 'kimi-k2.5', { error: DUPLICATE_MODEL_MESSAGE }],
    ['editing b onto a\'s id under b\'s provider', savedFormKey('b'), 'kimi-k2.5', 'moon'],
    ['a form key of a model no longer listed counts as new', savedFormKey('gone'), 'kimi-k2.5', { error: DUPLICATE_MODEL_MESSAGE }],
  ])('%s', (_case, formKey, modelId, expected) => {
    const result = buildCustomModel({ ...form, modelId }, formKey, list, () => 'fresh-id');
    if (typeof expected === 'object') expect(result).toEqual(expected);
    else expect('model' in result && result.model.provider_key).toBe(expected);
  });

  it('editing an entry and saving it unchanged keeps its id and values', () => {
    const unchanged = { modelName: a.model_name, modelId: a.model_id, apiKey: a.api_key, baseUrl: a.base_url };
    expect(buildCustomModel(unchanged, savedFormKey('a'), list, () => 'fresh-id')).toEqual({ model: a });
  });

  it('a new entry gets a new id and trimmed values', () => {
    expect(buildCustomModel(form, NEW_CUSTOM_FORM_KEY, list, () => 'fresh-id')).toEqual({
      model: { id: 'fresh-id', provider_key: 'custom', model_id: 'new-model', model_name: '新模型', api_key: 'sk-1', base_url: 'https://x/v1' },
    });
  });
});

describe('the entry an opening edits', () => {
  it.each<[string, string, CustomModelConfig[], string]>([
    ['the selected custom model', 'custom:b', list, savedFormKey('b')],
    ['the first one while an official model is selected', 'official:chat', list, savedFormKey('a')],
    ['the first one for a stale key', 'custom:gone', list, savedFormKey('a')],
    ['a new entry without custom models', 'custom:b', [], NEW_CUSTOM_FORM_KEY],
  ])('%s', (_case, selected, models, formKey) => {
    expect(openingEntry(selected, models).formKey).toBe(formKey);
  });

  it('fills the form from the edited model, or empties it', () => {
    expect(openingEntry('custom:b', list).form).toEqual({ modelName: 'Name b', modelId: 'deepseek-chat', apiKey: 'key-b', baseUrl: 'https://api.example.com/v1' });
    expect(openingEntry('', []).form).toEqual(EMPTY_CUSTOM_FORM);
  });

  it('a preset key edits no saved model', () => {
    expect(buildCustomModel(form, presetFormKey('kimi'), list, () => 'fresh-id')).toMatchObject({ model: { id: 'fresh-id' } });
  });
});

it('a saved model goes first, replacing entries of its id or of its provider and model id', () => {
  const saved = { ...model('b', 'kimi-k2.5'), model_name: 'renamed' };
  expect(withSavedModel([a, b, c], saved)).toEqual([saved, c]);
});
