// Signing in and the signed-in session: the sign-in record, the device, the backend link's
// status and the model sync, run in order by the session store.
export { createAuthStore, useAuthStore, type AuthState, type ConnectionState } from './authStore';
export { buildDeviceRecord, deviceType, type DeviceRegistration } from './deviceRegistration';
export { LoginPage } from './LoginPage';
export {
  CUSTOM_PROVIDER_KEY,
  MODEL_CONFIG_MISSING_MESSAGE,
  OFFICIAL_PROVIDER_KEY,
  customModelKey,
  findCustomModel,
  mergeOfficialProvider,
  newCustomModelId,
  normalizeCustomModel,
  officialModelKey,
  reconcileModelConfig,
  syncModelConfig,
  syncOfficialModelList,
  upsertCustomModel,
  usableOfficialModels,
  type ModelSyncResult,
  type OfficialModel,
  type OfficialProvider,
  type OfficialProviderOverride,
  type ReconcileOptions,
  type SyncOptions,
} from './modelSync';
export {
  DEVICE_REGISTER_ATTEMPTS,
  DEVICE_REGISTER_RETRY_MS,
  MODEL_CONFIG_MISSING_ALERT,
  createSessionStore,
  useSessionStore,
  type SessionState,
} from './sessionStore';
