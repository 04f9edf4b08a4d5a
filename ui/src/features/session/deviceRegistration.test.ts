import { beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeBridge, rejects, returns, type ScriptedAnswer } from '../../test/fakeBridge';
import { buildDeviceRecord } from './deviceRegistration';

beforeEach(() => {
  vi.spyOn(console, 'warn').mockImplementation(() => {});
});

describe('device registration record', () => {
  // [platform, serial answer, version answer, expected type, serial, version]
  const cases: Array<[string, unknown, unknown, string, string, string]> = [
    ['MacIntel', returns('UUID-1'), returns('0.2.32'), 'macos', 'UUID-1', '0.2.32'],
    ['Linux x86_64', returns('UUID-1'), undefined, 'linux', 'UUID-1', '0.2.32'],
    ['Win32 Windows', returns('UUID-1'), undefined, 'windows', 'UUID-1', '0.2.32'],
    ['FreeBSD amd64', returns('UUID-1'), returns('  '), 'freebsd amd64', 'UUID-1', '0.2.32'],
    ['Linux x86_64', rejects('Failed to get machine id: none'), undefined, 'linux', 'fallback-linux x86_64-1767000000000', '0.2.32'],
  ];
  it.each(cases)('%s, serial %#', async (platform, serial, version, type, expectedSerial, expectedVersion) => {
    vi.spyOn(Date, 'now').mockReturnValue(1767000000000);
    const script: Record<string, ScriptedAnswer> = { get_device_serial: serial as ScriptedAnswer };
    if (version) script['plugin:app|version'] = version as ScriptedAnswer;
    installFakeBridge(script);
    expect(await buildDeviceRecord(platform)).toEqual({
      device_name: `Brontal-${platform}`,
      device_type: type,
      device_serial_no: expectedSerial,
      client_version: expectedVersion,
    });
  });

  it('logs the fallbacks as warnings', async () => {
    installFakeBridge({ get_device_serial: rejects('no id') });
    await buildDeviceRecord('Linux x86_64');
    expect(vi.mocked(console.warn).mock.calls.map((c) => c[0])).toEqual([
      '[Login] Failed to get device serial:',
      '[Login] Failed to resolve app version while creating device:',
    ]);
  });
});
