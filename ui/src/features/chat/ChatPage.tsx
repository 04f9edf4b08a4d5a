// The conversation view of the chat tab.
import { useEffect, useRef, type ClipboardEvent, type DragEvent } from 'react';
import { PageHeader } from '../../components/PageHeader';
import { isMenuDisabled } from '../../config/appConfig';
import { useChatSessionStore } from './chatSessionStore';
import { deriveConversationTitle, type ChatMessage } from './content';
import { ExecApprovalList } from './ExecApprovalList';
import { ACCEPTED_IMAGE_TYPES, isAcceptedImageType } from './images';
import { MessageBubble, formatMessageTime } from './MessageBubble';
import { NodePicker } from './NodePicker';
import { MAIN_SESSION_KEY, isPlaceholderSessionKey, resolveSessionTitle, truncateTitle } from './sessionTitles';
import { useChatController, type ChatController } from './useChatController';

// While a reply streams the list jumps to its end at most this often.
export const STREAM_SCROLL_MS = 120;

export interface ChatPageProps {
  // Node features; off where the build hides the nodes page.
  nodesEnabled?: boolean;
}

function useHeader(messages: readonly ChatMessage[], key: string) {
  const fresh = useChatSessionStore((s) => s.freshSessionKey);
  const sessions = useChatSessionStore((s) => s.sessions);
  const titles = useChatSessionStore((s) => s.sessionTitles);
  const placeholder = isPlaceholderSessionKey(key);
  let title: string;
  if (placeholder || key === fresh) title = '新对话';
  else {
    const derived = deriveConversationTitle(messages);
    const row = sessions.find((s) => s.key === key);
    title = derived ? truncateTitle(derived) : row ? resolveSessionTitle(row, titles) : '未命名对话';
  }
  const description = placeholder ? '输入第一条消息后会出现在左侧会话列表' : key === fresh ? '当前新建会话' : key;
  return { title, description, placeholder };
}

// Smoothly to the end when idle; at once and throttled while a reply streams.
function useStickToEnd(list: React.RefObject<HTMLDivElement | null>, messages: unknown, waiting: boolean) {
  const last = useRef(0);
  const trailing = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(() => {
    const el = list.current;
    if (!el) return;
    const jump = (behavior: ScrollBehavior) => el.scrollTo?.({ top: el.scrollHeight, behavior });
    if (!waiting) {
      jump('smooth');
      return;
    }
    const since = Date.now() - last.current;
    if (since >= STREAM_SCROLL_MS) {
      last.current = Date.now();
      jump('instant');
    } else if (trailing.current === null) {
      trailing.current = setTimeout(() => {
        trailing.current = null;
        last.current = Date.now();
        jump('instant');
      }, STREAM_SCROLL_MS - since);
    }
  }, [list, messages, waiting]);
  useEffect(() => () => void (trailing.current !== null && clearTimeout(trailing.current)), []);
}

function Header({ chat }: { chat: ChatController }) {
  const { title, description, placeholder } = useHeader(chat.view.messages, chat.currentKey);
  const main = chat.currentKey === MAIN_SESSION_KEY;
  const clearLabel = main ? '清空会话' : '删除会话';
  return (
    <PageHeader
      title={title}
      description={description}
      actions={
        <>
          <button
            type="button"
            className={placeholder ? 'app-btn-primary px-3 py-1.5 text-sm' : 'app-btn-secondary px-3 py-1.5 text-sm'}
            onClick={() => useChatSessionStore.getState().enterNewChat()}
          >
            新建对话
          </button>
          <button
            type="button"
            className="app-btn-secondary px-3 py-1.5 text-sm"
            disabled={placeholder}
            title={placeholder ? '当前没有可操作的会话' : main ? '清空当前会话' : '删除当前会话'}
            onClick={() => chat.setConfirmOpen(true)}
          >
            {clearLabel}
          </button>
          {chat.gateway.connected ? (
            <span className="app-tag flex items-center gap-1.5 border-emerald-200 text-emerald-700" data-testid="gateway-pill">
              <span className="h-2 w-2 rounded-full bg-emerald-500" aria-hidden />
              网关已连接
            </span>
          ) : (
            <span className="app-tag flex items-center gap-1.5 border-red-200 text-red-600" data-testid="gateway-pill">
              <span className="h-2 w-2 rounded-full bg-red-500" aria-hidden />
              网关断开
              <button type="button" className="ml-1 font-medium underline" onClick={() => void chat.reconnect()}>
                重连
              </button>
            </span>
          )}
        </>
      }
    />
  );
}

function ConfirmDialog({ chat }: { chat: ChatController }) {
  const main = chat.currentKey === MAIN_SESSION_KEY;
  return (
    <div className="fixed inset-0 z-40 flex items-center justify-center bg-slate-900/40" data-testid="chat-confirm">
      <div className="app-card w-[420px] p-6" role="dialog" aria-modal="true">
        <h2 className="text-lg font-semibold">{main ? '清空会话' : '删除会话'}</h2>
        <p className="mt-3 text-sm text-[var(--app-text-muted)]">
          {main
            ? '确定要清空当前主会话的聊天记录和运行上下文吗？会话入口会保留，但历史内容会被重置。'
            : '确定要删除当前会话及其全部聊天记录吗？此操作不可撤销。'}
        </p>
        <div className="mt-6 flex justify-end gap-2">
          <button type="button" className="app-btn-secondary" onClick={() => chat.setConfirmOpen(false)}>
            取消
          </button>
          <button type="button" className="app-btn-primary bg-red-600 hover:bg-red-700" onClick={() => void chat.confirmClear()}>
            {main ? '确认清空' : '确认删除'}
          </button>
        </div>
      </div>
    </div>
  );
}

function Composer({ chat, nodesEnabled }: { chat: ChatController; nodesEnabled: boolean }) {
  const chooser = useRef<HTMLInputElement>(null);
  const canSend = chat.input.trim() !== '' || chat.images.length > 0;

  const onPaste = (e: ClipboardEvent<HTMLInputElement>) => {
    const files = Array.from(e.clipboardData?.items ?? [])
      .filter((item) => item.kind === 'file' && isAcceptedImageType(item.type))
      .flatMap((item) => {
        const file = item.getAsFile();
        return file ? [file] : [];
      });
    if (files.length === 0) return;
    e.preventDefault();
    void chat.addImages(files);
  };

  return (
    <div className="border-t border-[var(--app-border)] bg-white/70 px-6 py-4">
      {chat.images.length > 0 && (
        <div className="mb-3 flex flex-wrap gap-2" data-testid="pending-images">
          {chat.images.map((img) => (
            <div key={img.id} className="relative h-16 w-16 overflow-hidden rounded-lg border border-[var(--app-border)]">
              <img src={img.dataUrl} alt={img.fileName} title={img.fileName} className="h-full w-full object-cover" />
              <button
                type="button"
                title="移除图片"
                aria-label="移除图片"
                className="absolute right-0.5 top-0.5 flex h-5 w-5 items-center justify-center rounded-full bg-slate-900/70 text-xs text-white"
                onClick={() => chat.removeImage(img.id)}
              >
                ×
              </button>
            </div>
          ))}
        </div>
      )}
      <div className="relative flex items-center gap-2">
        {nodesEnabled && chat.picker.open && <NodePicker {...chat.picker} />}
        <input
          ref={chooser}
          type="file"
          accept={ACCEPTED_IMAGE_TYPES.join(',')}
          multiple
          hidden
          data-testid="image-chooser"
          onChange={(e) => {
            const files = Array.from(e.target.files ?? []);
            e.target.value = '';
            void chat.addImages(files);
          }}
        />
        <button
          type="button"
          title="添加图片"
          aria-label="添加图片"
          className="app-btn-secondary h-11 w-11 shrink-0 p-0"
          disabled={chat.waiting}
          onClick={() => chooser.current?.click()}
        >
          <svg viewBox="0 0 24 24" className="h-5 w-5" fill="none" stroke="currentColor" strokeWidth={1.8} aria-hidden>
            <rect x="3" y="5" width="18" height="14" rx="2" />
            <path d="M3 16l5-5 4 4 3-3 6 6M15 9h.01" strokeLinecap="round" />
          </svg>
        </button>
        {nodesEnabled && chat.selectedNode && (
          <button
            type="button"
            className="app-tag flex shrink-0 items-center gap-1 border-blue-200 text-blue-700"
            title="移除当前节点"
            disabled={chat.waiting}
            data-testid="node-chip"
            onClick={chat.removeSelectedNode}
          >
            {chat.selectedNode.mention}
            <span aria-hidden>×</span>
          </button>
        )}
        <input
          ref={chat.inputRef}
          type="text"
          className="app-input flex-1"
          placeholder="想让我帮你做些什么？输入 @ 可选择节点"
          value={chat.input}
          disabled={chat.waiting}
          data-testid="chat-input"
          onChange={(e) => chat.changeInput(e.target.value, e.target.selectionStart ?? e.target.value.length)}
          onSelect={(e) => chat.setCaret(e.currentTarget.selectionStart ?? 0)}
          onKeyDown={chat.onKeyDown}
          onPaste={onPaste}
        />
        {chat.waiting ? (
          <button
            key="stop"
            type="button"
            title="停止生成"
            aria-label="停止生成"
            className="app-btn-secondary h-11 shrink-0 px-4 text-red-600"
            data-testid="stop-button"
            onClick={() => void chat.stop()}
          >
            <span className="h-3 w-3 rounded-sm bg-red-500" aria-hidden />
          </button>
        ) : (
          <button
            key="send"
            type="button"
            className="app-btn-primary h-11 shrink-0 px-5"
            disabled={!canSend}
            data-testid="send-button"
            onClick={() => void chat.send()}
          >
            发送
          </button>
        )}
      </div>
    </div>
  );
}

export function ChatPage({ nodesEnabled = !isMenuDisabled('nodes') }: ChatPageProps = {}) {
  const chat = useChatController({ nodesEnabled });
  const list = useRef<HTMLDivElement>(null);
  useStickToEnd(list, chat.view.messages, chat.waiting);

  const onDrop = (e: DragEvent<HTMLDivElement>) => {
    e.preventDefault();
    void chat.addImages(Array.from(e.dataTransfer?.files ?? []));
  };

  return (
    <section className="flex h-full min-h-0 min-w-0 flex-1 flex-col" data-page="chat">
      <Header chat={chat} />
      <div
        ref={list}
        className="app-scrollbar min-h-0 flex-1 space-y-5 overflow-y-auto px-6 py-5"
        data-testid="message-list"
        onDragOver={(e) => e.preventDefault()}
        onDrop={onDrop}
      >
        {chat.view.messages.map((message) => (
          <MessageBubble key={message.id} message={message} formatTime={formatMessageTime} />
        ))}
        {chat.waiting && (
          <div className="flex items-center gap-3" data-testid="typing-indicator">
            <span className="h-5 w-5 animate-spin rounded-full border-2 border-blue-200 border-t-blue-600" aria-hidden />
            <div className="rounded-2xl border border-[var(--app-border)] bg-white px-4 py-2 text-sm text-[var(--app-text-muted)]">Thingking...</div>
          </div>
        )}
        <ExecApprovalList onResolved={chat.onApprovalResolved} />
        <div data-testid="message-end" />
      </div>
      <Composer chat={chat} nodesEnabled={nodesEnabled} />
      {chat.confirmOpen && <ConfirmDialog chat={chat} />}
    </section>
  );
}
