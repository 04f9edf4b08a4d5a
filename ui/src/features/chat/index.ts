// The chat feature's public surface.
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
