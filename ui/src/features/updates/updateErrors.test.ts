import { describe, expect, it } from 'vitest';
import { classifyUpdateError, describeUpdateInstallError } from './updateErrors';

const PLATFORM = '公开更新清单里还没有当前平台的安装包。若刚上传了平台分片，请确认同版本的公开 update.json 已发布。';
const ENDPOINT = '更新源暂不可用，或尚未发布更新清单';
const NETWORK = '网络异常，暂时无法检查更新';

describe('update error texts', () => {
  // [failure, check kind, check message, install text]
  const cases: Array<[unknown, string, string, string]> = [
    [new Error('Error: request timed out'), 'network', NETWORK, '下载更新失败，请检查网络后重试'],
    ['error:   Connection refused (os error 111)', 'network', NETWORK, '下载更新失败，请检查网络后重试'],
    ['None of the fallback platforms `linux-x86_64` were found in the response `platforms` object', 'platform-unavailable', PLATFORM,
      'None of the fallback platforms `linux-x86_64` were found in the response `platforms` object'],
    ['the platform linux were found in the response platforms object', 'platform-unavailable', PLATFORM,
      'the platform linux were found in the response platforms object'],
    ['Could not fetch a valid release JSON from the remote', 'endpoint-unavailable', ENDPOINT,
      'Could not fetch a valid release JSON from the remote'],
    ['server did not respond with a successful status code', 'endpoint-unavailable', ENDPOINT,
      'server did not respond with a successful status code'],
    ['HTTP status code 404', 'endpoint-unavailable', ENDPOINT, 'HTTP status code 404'],
    ['got 404 from server', 'endpoint-unavailable', ENDPOINT, 'got 404 from server'],
    ['file Not Found', 'endpoint-unavailable', ENDPOINT, 'file Not Found'],
    ['checksum 140455 mismatch', 'error', 'checksum 140455 mismatch', 'checksum 140455 mismatch'],
    ['', 'error', '检查更新失败，请稍后重试', '安装更新失败，请稍后重试'],
    [undefined, 'error', '检查更新失败，请稍后重试', '安装更新失败，请稍后重试'],
    ['  Error:  ', 'error', '检查更新失败，请稍后重试', '安装更新失败，请稍后重试'],
    ['error: signature verification failed', 'error', 'signature verification failed', 'signature verification failed'],
    [{ message: 'DNS lookup failed' }, 'network', NETWORK, '下载更新失败，请检查网络后重试'],
    [42, 'error', '42', '42'],
  ];
  it.each(cases)('%j', (failure, kind, message, install) => {
    expect(classifyUpdateError(failure)).toEqual({ kind, message });
    expect(describeUpdateInstallError(failure)).toBe(install);
  });
});
