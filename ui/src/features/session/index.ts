// Signing in and the signed-in session: the sign-in record, the device, the backend link's
// status and the model sync.
export { createAuthStore, useAuthStore, type AuthState, type ConnectionState } from './authStore';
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
  type ModelSyncResult,
  type OfficialModel,
  type OfficialProvider,
  type OfficialProviderOverride,
  type ReconcileOptions,
  type SyncOptions,
} from './modelSync';
export { buildDeviceRecord, deviceType, registerDevice, signIn, useSignInFlow, type DeviceRegistration } from './signIn';
