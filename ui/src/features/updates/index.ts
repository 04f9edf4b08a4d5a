// Application updates: the prompt after start and the texts of update failures.
export { classifyUpdateError, describeUpdateInstallError, type UpdateErrorKind } from './updateErrors';
export {
  FIRST_CHECK_DELAY_MS,
  UpdatePrompt,
  type DownloadEvent,
  type UpdateHandle,
  type UpdateStatus,
  type UpdaterApi,
} from './UpdatePrompt';
