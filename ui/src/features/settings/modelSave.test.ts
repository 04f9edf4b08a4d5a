import { describe, expect, it } from 'vitest';
import type { CustomModelConfig } from '../../shell';
import type { OfficialProvider } from '../session';
import { pageFailureText, resolveModelSave } from './modelSave';

const custom: CustomModelConfig = { id: 'c1', provider_key: 'moon', model_id: 'm1', model_name: 'M1', api_key: 'ck', base_url: 'https://c/v1' };
const official = [{ model_id: 'chat', name: 'Chat' }];
const provider: OfficialProvider = { api_key: 'ok', base_url: 'https://o/v1', models: [] };

describe('what "保存" applies', () => {
  it('a custom model with its own provider and credentials', () => {
    expect(resolveModelSave('custom:c1', [custom], official, null)).toEqual({
      providerKey: 'moon',
      modelId: 'm1',
      modelName: 'M1',
      apiKey: 'ck',
      baseUrl: 'https://c/v1',
    });
  });

  it('an official model with the official provider\'s credentials', () => {
    expect(resolveModelSave('official:chat', [custom], official, provider)).toEqual({
      providerKey: 'kv',
      modelId: 'chat',
      modelName: 'Chat',
      apiKey: 'ok',
      baseUrl: 'https://o/v1',
    });
  });

  // [case, key, provider, refusal]
  it.each<[string, string, OfficialProvider | null, string]>([
    ['a custom key that matches nothing', 'custom:gone', provider, '未找到选中的自定义模型'],
    ['an official key that matches nothing', 'official:gone', provider, '未找到选中的官方模型'],
    ['no official provider', 'official:chat', null, '官方模型 Provider 配置缺失，请重新登录后再试'],
    ['no base URL', 'official:chat', { ...provider, base_url: '' }, '官方模型 Provider 配置缺失，请重新登录后再试'],
    ['no API key', 'official:chat', { ...provider, api_key: '' }, '官方模型 Provider 配置缺失，请重新登录后再试'],
  ])('%s is refused', (_case, key, officialProvider, refusal) => {
    expect(() => resolveModelSave(key, [custom], official, officialProvider)).toThrow(refusal);
  });

  it.each([
    [new Error('未找到选中的官方模型'), '未找到选中的官方模型'],
    ['Failed to sync OpenClaw config: disk full', '保存失败，请重试'],
    [new Error(''), '保存失败，请重试'],
    [undefined, '保存失败，请重试'],
  ])('the failure %j shows %j', (failure, shown) => {
    expect(pageFailureText(failure, '保存失败，请重试')).toBe(shown);
  });
});
