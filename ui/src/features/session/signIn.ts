// Signing in and registering this machine as a device of the account.
import { create } from 'zustand';
import { apiClient, type DeviceRecord, type UserRecord } from '../../api/ApiClient';
import { appConfig } from '../../config/appConfig';
import { errorText } from '../../lib/errorText';
import { isObject } from '../../lib/guards';
import { log } from '../../lib/log';
import { app, BUILT_IN_VERSION, invoke } from '../../shell';
import { useAuthStore } from './authStore';
import { MODEL_CONFIG_MISSING_MESSAGE, syncModelConfig } from './modelSync';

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

// Registers this machine and keeps the backend's record as the current device.
export async function registerDevice(): Promise<DeviceRecord> {
  const r = await buildDeviceRecord();
  const device = await apiClient.createDevice(r.device_name, r.device_type, r.device_serial_no, r.client_version);
  if (!isObject(device)) throw new Error('设备注册失败');
  useAuthStore.getState().setCurrentDevice(device);
  return device;
}

// While a sign-in runs on after the login page is gone, the root leaves its steps to it.
export const useSignInFlow = create<{ running: boolean }>(() => ({ running: false }));

// Fails with the text the login page shows.
export async function signIn(phone: string, code: string): Promise<void> {
  const auth = useAuthStore.getState();
  useSignInFlow.setState({ running: true });
  try {
    const reply = await apiClient.verifyLogin(phone, code);
    if (!isObject(reply) || typeof reply.token !== 'string' || reply.token === '' || !isObject(reply.user)) {
      throw new Error('登录失败');
    }
    auth.setToken(reply.token);
    auth.setUser(reply.user as UserRecord);
    await syncModelConfig({
      officialProviderOverride: { api_key: reply.api_llm_key ?? '', base_url: reply.api_llm_base_url ?? '' },
      logPrefix: 'Login',
    });
    await registerDevice();
    await useAuthStore.getState().initClient(appConfig.wsBaseUrl);
  } catch (error) {
    const message = errorText(error) || '登录失败';
    if (message.includes(MODEL_CONFIG_MISSING_MESSAGE)) useAuthStore.getState().logout();
    throw new Error(message);
  } finally {
    useSignInFlow.setState({ running: false });
  }
}
