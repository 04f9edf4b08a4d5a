// Sign-in, the registered device and the backend link's status.
import { create } from 'zustand';
import { apiClient, type DeviceRecord, type UserRecord } from '../../api/ApiClient';
import { resetLogoutGuard } from '../../api/logoutBus';
import { isNonEmptyObject, toNumber } from '../../lib/guards';
import { log } from '../../lib/log';
import { STORAGE_KEYS, readStoredObject, writeStoredJson } from '../../lib/storage';
import { invoke, listen, type Unlisten } from '../../shell';

export type ConnectionState = 'disconnected' | 'connecting' | 'connected';

export interface AuthState {
  token: string | null;
  user: UserRecord | null;
  isAuthenticated: boolean;
  currentDevice: DeviceRecord | null;
  connectionStatus: ConnectionState;
  callbackPort: number | null;
  isInitializingClient: boolean;

  setToken(token: string): void;
  setUser(user: UserRecord): void;
  setCurrentDevice(device: DeviceRecord): void;
  setConnectionStatus(status: ConnectionState): void;
  setCallbackPort(port: number | null): void;
  setIsInitializingClient(value: boolean): void;
  logout(): void;
  updateUserQuota(quota: number): void;
  fetchUserQuota(): Promise<void>;
  initClient(gatewayUrl: string): Promise<void>;
  checkConnectionStatus(): Promise<void>;
  startDeviceStatusListener(): Promise<Unlisten>;
}

const releaseClient = () => void invoke('cleanup_client').catch((error: unknown) => log.error('cleanup failed:', error));

const signedOut = {
  token: null,
  user: null,
  isAuthenticated: false,
  currentDevice: null,
  connectionStatus: 'disconnected',
  callbackPort: null,
  isInitializingClient: false,
} as const;

const SIGN_IN_KEYS = [STORAGE_KEYS.token, STORAGE_KEYS.user, STORAGE_KEYS.currentDevice] as const;

// The backend's user id is what the link starts with: a user without one cannot be signed in.
const isUserRecord = (v: object): v is UserRecord => {
  const id = (v as { id?: unknown }).id;
  return typeof id === 'number' && Number.isSafeInteger(id) && id >= 0;
};

// A stored token counts as a sign-in only with its user; without one (a torn write, a hand
// edit) the sign-in keys go, and the login page shows instead of a layout nobody can use.
function storedSignIn(): { token: string | null; user: UserRecord | null } {
  const token = localStorage.getItem(STORAGE_KEYS.token);
  const stored = readStoredObject<object>(STORAGE_KEYS.user);
  const user = stored !== null && isUserRecord(stored) ? stored : null;
  if (token !== null && user === null) {
    log.warn('[Auth] Stored sign-in without a readable user, signing out');
    for (const key of SIGN_IN_KEYS) localStorage.removeItem(key);
    return { token: null, user: null };
  }
  return { token, user };
}

export const createAuthStore = () =>
  create<AuthState>()((set, get) => {
    const { token, user } = storedSignIn();
    return {
      token,
      user,
      isAuthenticated: token !== null,
      currentDevice: readStoredObject<DeviceRecord>(STORAGE_KEYS.currentDevice),
      connectionStatus: 'disconnected',
      callbackPort: null,
      isInitializingClient: false,

      setToken(next) {
        localStorage.setItem(STORAGE_KEYS.token, next);
        resetLogoutGuard();
        set({ token: next, isAuthenticated: true });
      },
      setUser(user) {
        writeStoredJson(STORAGE_KEYS.user, user);
        set({ user });
      },
      setCurrentDevice(device) {
        writeStoredJson(STORAGE_KEYS.currentDevice, device);
        set({ currentDevice: device });
      },
      setConnectionStatus: (connectionStatus) => set({ connectionStatus }),
      setCallbackPort: (callbackPort) => set({ callbackPort }),
      setIsInitializingClient: (isInitializingClient) => set({ isInitializingClient }),

      logout() {
        releaseClient();
        for (const key of SIGN_IN_KEYS) localStorage.removeItem(key);
        set({ ...signedOut });
      },

      updateUserQuota(quota) {
        const user = get().user ?? readStoredObject<UserRecord>(STORAGE_KEYS.user);
        if (!user) return;
        get().setUser({ ...user, quota });
      },

      async fetchUserQuota() {
        try {
          const info = await apiClient.getUserInfo();
          const quota = toNumber(info?.quota);
          if (Number.isFinite(quota)) get().updateUserQuota(quota);
        } catch (error) {
          log.error('Failed to fetch user quota:', error);
        }
      },

      async initClient(gatewayUrl) {
        const { isInitializingClient, user, currentDevice, token: stored } = get();
        if (isInitializingClient) {
          log.info('[initClient] Already initializing, skipping...');
          return;
        }
        if (!user || !currentDevice || !stored) return;
        set({ connectionStatus: 'connecting', isInitializingClient: true });
        // A sign-out while the start runs has reset the state: nothing of this start is kept.
        const signedOutMeanwhile = () => get().token !== stored;
        let port: number;
        try {
          port = await invoke('init_client', {
            params: { user_id: user.id, device_id: currentDevice.id, token: stored, gateway_url: gatewayUrl },
          });
        } catch (error) {
          log.error('Failed to init client:', error);
          if (!signedOutMeanwhile()) set({ connectionStatus: 'disconnected', isInitializingClient: false });
          return;
        }
        if (signedOutMeanwhile()) {
          // The link came up for a sign-in that is gone; with nobody signed in, stop it again.
          if (get().token === null) releaseClient();
          return;
        }
        try {
          const reply = await apiClient.getDevice(currentDevice.id);
          if (isNonEmptyObject(reply) && !signedOutMeanwhile()) {
            const merged = { ...(get().currentDevice ?? currentDevice), ...reply } as DeviceRecord;
            get().setCurrentDevice(merged);
            log.info('[initClient] Device refreshed, ws_connected:', merged.ws_connected);
          }
        } catch (error) {
          log.warn('[initClient] Failed to refresh device:', error);
        }
        if (signedOutMeanwhile()) return;
        set({ connectionStatus: 'connected', callbackPort: port, isInitializingClient: false });
      },

      async checkConnectionStatus() {
        const asked = get().token;
        let status: ConnectionState;
        try {
          const result = await invoke('get_connection_status');
          status = result?.status === 'connected' ? 'connected' : 'disconnected';
        } catch {
          status = 'disconnected';
        }
        // An answer about a sign-in that has gone since is not this one's status.
        if (get().token === asked) set({ connectionStatus: status });
      },

      startDeviceStatusListener() {
        return listen('device-status-changed', (event) => {
          const payload = event.payload;
          log.info('[DeviceStatus] Received:', payload);
          const device = get().currentDevice;
          if (device && payload && payload.device_id === device.id) {
            get().setCurrentDevice({ ...device, ws_connected: payload.status === 'online' });
          }
        });
      },
    };
  });

export const useAuthStore = createAuthStore();
