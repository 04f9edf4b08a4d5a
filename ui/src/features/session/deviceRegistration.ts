// The record that registers this machine as a device of the signed-in account.
import { apiClient, type DeviceRecord } from '../../api/ApiClient';
import { appConfig } from '../../config/appConfig';
import { isObject } from '../../lib/guards';
import { log } from '../../lib/log';
import { app, BUILT_IN_VERSION, invoke } from '../../shell';

// A registration must not report a version older than the program when the shell keeps it back.
export const FALLBACK_CLIENT_VERSION = BUILT_IN_VERSION;

export interface DeviceRegistration {
  device_name: string;
  device_type: string;
  device_serial_no: string;
  client_version: string;
}

export function deviceType(platform: string): string {
  const lower = platform.toLowerCase();
  if (lower.includes('mac')) return 'macos';
  if (lower.includes('linux')) return 'linux';
  if (lower.includes('windows')) return 'windows';
  return lower;
}

export async function buildDeviceRecord(platform: string = navigator.platform): Promise<DeviceRegistration> {
  const lower = platform.toLowerCase();
  let serial: string;
  try {
    serial = await invoke('get_device_serial');
  } catch (error) {
    log.warn('[Login] Failed to get device serial:', error);
    serial = `fallback-${lower}-${Date.now()}`;
  }
  let version = FALLBACK_CLIENT_VERSION;
  try {
    const given = await app.getVersion();
    if (typeof given === 'string' && given.trim() !== '') version = given;
  } catch (error) {
    log.warn('[Login] Failed to resolve app version while creating device:', error);
  }
  return {
    device_name: `${appConfig.productName}-${platform}`,
    device_type: deviceType(platform),
    device_serial_no: serial,
    client_version: version,
  };
}

// The backend's record of this machine; the caller decides whether it is still wanted.
export async function createDeviceRecord(): Promise<DeviceRecord> {
  const r = await buildDeviceRecord();
  const device = await apiClient.createDevice(r.device_name, r.device_type, r.device_serial_no, r.client_version);
  if (!isObject(device)) throw new Error('设备注册失败');
  return device;
}
