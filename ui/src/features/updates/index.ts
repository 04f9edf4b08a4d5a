// Application updates: the prompt after start and the texts of update failures.
export { downloadProgress, type DownloadEvent } from './downloadProgress';
export { classifyUpdateError, describeUpdateInstallError, type UpdateErrorKind } from './updateErrors';
export {
  FIRST_CHECK_DELAY_MS,
  UpdatePrompt,
  type UpdateHandle,
  type UpdateStatus,
  type UpdaterApi,
} from './UpdatePrompt';
