import { describe, expect, it } from 'vitest';
import type { CustomModelConfig } from '../../shell';
import { describeCurrentModel, type CurrentModelInput } from './currentModel';

const custom: CustomModelConfig = { id: 'c1', provider_key: 'custom', model_id: 'my-model', model_name: '我的模型', api_key: 'k', base_url: 'u' };
const official = [
  { model_id: 'chat', name: 'Chat', description: '日常对话' },
  { model_id: 'plain', name: 'Plain', description: '' },
];
const base: CurrentModelInput = {
  selectedModelKey: '',
  customModels: [custom],
  officialModels: official,
  localConfig: null,
  loading: false,
  modelsError: '',
};
const local = (provider_key: string, model_id: string, model_name: string) => ({ provider_key, model_id, model_name });

describe('the current model on the balance card', () => {
  // [case, changes, name, detail]
  it.each<[string, Partial<CurrentModelInput>, string, string]>([
    ['a selected custom model', { selectedModelKey: 'custom:c1' }, '我的模型', '自定义模型'],
    ['a selected official model', { selectedModelKey: 'official:chat' }, 'Chat', '官方模型 · 日常对话'],
    ['an official model without a description', { selectedModelKey: 'official:plain' }, 'Plain', '官方模型 · 已接入'],
    ['a key of an official id under the custom prefix matches nothing', { selectedModelKey: 'custom:chat', localConfig: local('kv', 'x', '') }, 'x', '已读取当前模型配置'],
    ['a stale key falls back to the local name', { selectedModelKey: 'official:gone', localConfig: local('kv', 'old', ' 旧模型 ') }, '旧模型', '已读取当前模型配置'],
    ['only the local id', { localConfig: local('kv', ' only-id ', '  ') }, 'only-id', '已读取当前模型配置'],
    ['a local custom model', { localConfig: local('custom', 'm', 'M') }, 'M', '自定义模型'],
    ['a local model while the official list failed', { localConfig: local('custom', 'm', 'M'), modelsError: '官方模型列表加载失败' }, 'M', '已读取当前配置，官方模型列表暂不可用'],
    ['nothing yet, loading', { loading: true }, '加载中...', '正在同步模型配置'],
    ['nothing, loading and failed', { loading: true, modelsError: '加载模型配置失败' }, '加载中...', '正在同步模型配置'],
    ['nothing, after a failure', { modelsError: '加载模型配置失败' }, '未配置模型', '官方模型列表加载失败'],
    ['nothing at all', { localConfig: local('kv', ' ', '') }, '未配置模型', '请选择一个可用模型'],
  ])('%s', (_case, changes, name, detail) => {
    expect(describeCurrentModel({ ...base, ...changes })).toEqual({ name, detail });
  });
});
