// Chat sessions, their titles and the pending command approvals.
export { createChatSessionStore, useChatSessionStore, type ChatSessionState, type CreateSessionOptions } from './chatSessionStore';
export { ExecApprovalListener } from './ExecApprovalListener';
export { createExecApprovalStore, useExecApprovalStore, type ExecApprovalRequest, type ExecApprovalState } from './execApprovalStore';
export {
  MAIN_SESSION_KEY,
  NEW_CHAT_SESSION_KEY,
  SESSION_TITLE_MAX_LENGTH,
  UNTITLED_SESSION,
  collapseWhitespace,
  isPlaceholderSessionKey,
  normalizeSessionKey,
  resolveSessionTitle,
  sessionPreviewText,
  truncateTitle,
  type SessionEntry,
} from './sessionTitles';
