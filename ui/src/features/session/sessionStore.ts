// The one owner of the signed-in session. A fresh sign-in and a start-up that finds a stored
// sign-in run the same steps in order: the model sync, the device registration when this
// machine has none, the backend link and its status. A sign-out, from wherever it comes, ends
// the running sequence: no later step of the old sign-in runs or writes anything.
import { create } from 'zustand';
import { apiClient, type UserRecord } from '../../api/ApiClient';
import { appConfig } from '../../config/appConfig';
import { errorText } from '../../lib/errorText';
import { isObject } from '../../lib/guards';
import { log } from '../../lib/log';
import { useAuthStore } from './authStore';
import { createDeviceRecord } from './deviceRegistration';
import { MODEL_CONFIG_MISSING_MESSAGE, syncModelConfig, type OfficialProviderOverride } from './modelSync';

export const DEVICE_REGISTER_ATTEMPTS = 3;
export const DEVICE_REGISTER_RETRY_MS = 2000;
export const MODEL_CONFIG_MISSING_ALERT = '本地模型配置缺失，请退出登录后重新登录。';

export interface SessionState {
  // Why the backend link could not start (the device registration's last failure); empty when none.
  registrationFailure: string;
  // Fails with the text the login page shows.
  signIn(phone: string, code: string): Promise<void>;
  // Once the gateway is ready: the steps of a stored sign-in, once per signed-in period.
  resume(): Promise<void>;
}

class SignedOut extends Error {}

const sleep = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));

export const createSessionStore = () =>
  create<SessionState>()((set) => {
    // Each sequence holds the generation it started in; a sign-out starts a new one.
    let generation = 0;
    // The token whose sequence has started, so a sign-in runs its steps once.
    let startedFor: string | null = null;

    useAuthStore.subscribe((auth, before) => {
      if (before.isAuthenticated && !auth.isAuthenticated) {
        generation++;
        startedFor = null;
        set({ registrationFailure: '' });
      }
    });

    const auth = () => useAuthStore.getState();
    const guard = (run: number) => () => {
      if (run !== generation) throw new SignedOut();
    };

    // A missing official credential signs out: the account cannot use its models.
    const onModelSyncFailure = (error: unknown) => {
      if (!errorText(error).includes(MODEL_CONFIG_MISSING_MESSAGE)) return;
      window.alert(MODEL_CONFIG_MISSING_ALERT);
      auth().logout();
    };

    // The last failure's text when every attempt failed, else ''.
    async function registerDevice(alive: () => void): Promise<string> {
      let failure = '';
      for (let attempt = 1; attempt <= DEVICE_REGISTER_ATTEMPTS; attempt++) {
        try {
          const device = await createDeviceRecord();
          alive();
          auth().setCurrentDevice(device);
          return '';
        } catch (error) {
          if (error instanceof SignedOut) throw error;
          alive();
          failure = errorText(error) || '设备注册失败';
          log.warn(`[Session] Device registration failed (attempt ${attempt}):`, error);
          if (attempt < DEVICE_REGISTER_ATTEMPTS) {
            await sleep(DEVICE_REGISTER_RETRY_MS);
            alive();
          }
        }
      }
      set({ registrationFailure: failure });
      return failure;
    }

    async function startLink(alive: () => void): Promise<void> {
      await auth().initClient(appConfig.wsBaseUrl);
      alive();
      // Read only after the start has ended, so the badge does not flip back.
      await auth().checkConnectionStatus();
      alive();
    }

    // Ends quietly when the user signs out meanwhile.
    async function run(steps: (alive: () => void) => Promise<void>): Promise<void> {
      const alive = guard(generation);
      set({ registrationFailure: '' });
      try {
        await steps(alive);
      } catch (error) {
        if (!(error instanceof SignedOut)) throw error;
      }
    }

    return {
      registrationFailure: '',

      async signIn(phone, code) {
        const reply = await apiClient.verifyLogin(phone, code).catch((error: unknown) => {
          throw new Error(errorText(error) || '登录失败');
        });
        if (!isObject(reply) || typeof reply.token !== 'string' || reply.token === '' || !isObject(reply.user)) {
          throw new Error('登录失败');
        }
        const override: OfficialProviderOverride = { api_key: reply.api_llm_key ?? '', base_url: reply.api_llm_base_url ?? '' };
        startedFor = reply.token;
        auth().setToken(reply.token);
        auth().setUser(reply.user as UserRecord);
        // The login page is gone from here on: a failure shows as the banner or a sign-out.
        await run(async (alive) => {
          try {
            await syncModelConfig({ officialProviderOverride: override, logPrefix: 'Login' });
          } catch (error) {
            alive();
            onModelSyncFailure(error);
            throw new Error(errorText(error) || '登录失败');
          }
          alive();
          const failure = await registerDevice(alive);
          if (failure) throw new Error(failure);
          await startLink(alive);
        });
      },

      async resume() {
        const { isAuthenticated, token, user } = auth();
        if (!isAuthenticated || !token || !user || startedFor === token) return;
        startedFor = token;
        await run(async (alive) => {
          const failure = auth().currentDevice === null ? await registerDevice(alive) : '';
          if (!failure) await startLink(alive);
          try {
            await syncModelConfig({ logPrefix: 'App' });
          } catch (error) {
            alive();
            log.error('[App] Failed to sync model config on startup:', error);
            onModelSyncFailure(error);
          }
        });
      },
    };
  });

export const useSessionStore = createSessionStore();
