// Short Chinese texts for the updater's English failures.
import { errorText } from '../../lib/errorText';

export type UpdateErrorKind = 'platform-unavailable' | 'endpoint-unavailable' | 'network' | 'error';

const PLATFORM_PHRASES = [
  'none of the fallback platforms',
  'were found in the response `platforms` object',
  'were found in the response platforms object',
];
const ENDPOINT_PHRASES = [
  'could not fetch a valid release json from the remote',
  'did not respond with a successful status code',
  'status code 404',
  'not found',
];
const NETWORK_PHRASES = [
  'timeout',
  'timed out',
  'dns',
  'network',
  'failed to connect',
  'connection refused',
  'connection reset',
  'offline',
];

const clean = (failure: unknown): string => errorText(failure).trim().replace(/^error:\s*/i, '');
const hasAny = (text: string, phrases: readonly string[]) => phrases.some((p) => text.includes(p));

export function classifyUpdateError(failure: unknown): { kind: UpdateErrorKind; message: string } {
  const text = clean(failure);
  const lower = text.toLowerCase();
  if (hasAny(lower, PLATFORM_PHRASES)) {
    return {
      kind: 'platform-unavailable',
      message: '公开更新清单里还没有当前平台的安装包。若刚上传了平台分片，请确认同版本的公开 update.json 已发布。',
    };
  }
  if (hasAny(lower, ENDPOINT_PHRASES) || /\b404\b/.test(lower)) {
    return { kind: 'endpoint-unavailable', message: '更新源暂不可用，或尚未发布更新清单' };
  }
  if (hasAny(lower, NETWORK_PHRASES)) return { kind: 'network', message: '网络异常，暂时无法检查更新' };
  return { kind: 'error', message: text || '检查更新失败，请稍后重试' };
}

export function describeUpdateInstallError(failure: unknown): string {
  const text = clean(failure);
  if (hasAny(text.toLowerCase(), NETWORK_PHRASES)) return '下载更新失败，请检查网络后重试';
  return text || '安装更新失败，请稍后重试';
}
