// Chat: sessions and their titles, the pending command approvals, the message model and the
// chat page.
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
export { ChatPage, type ChatPageProps } from './ChatPage';
export { MessageBubble } from './MessageBubble';
export { MessageContent } from './MessageContent';
export { ExecApprovalList } from './ExecApprovalList';
export { ExecApprovalCard, type ResolvedApproval } from './ExecApprovalCard';
export {
  parseContentBlocks,
  blocksEqual,
  toDisplaySource,
  mediaFileName,
  openMediaSource,
  createWelcomeMessage,
  deriveConversationTitle,
  type ChatMessage,
  type ContentBlock,
} from './content';
export {
  findMentionQuery,
  resolveNodeMention,
  formatNodeMention,
  findNodeById,
  buildRemoteNodeContext,
  prepareOutgoingMessage,
  type MentionQuery,
  type PreparedMessage,
} from './mentions';
