import { memo } from 'react';
import type { ChatMessage } from './content';
import { MessageContent } from './MessageContent';

export type TimeFormatter = (iso: string) => string;

export const formatMessageTime: TimeFormatter = (iso) => {
  const date = new Date(iso);
  return Number.isNaN(date.getTime()) ? '' : date.toLocaleTimeString('zh-CN', { hour: '2-digit', minute: '2-digit' });
};

function Bubble({ message, formatTime }: { message: ChatMessage; formatTime: TimeFormatter }) {
  const user = message.sender === 'user';
  return (
    <div className={`flex gap-3 ${user ? 'flex-row-reverse' : ''}`} data-message-id={message.id} data-sender={message.sender}>
      <div
        className={`flex h-9 w-9 shrink-0 items-center justify-center rounded-full text-sm font-semibold ${
          user ? 'bg-slate-800 text-white' : 'bg-[var(--app-primary)] text-white'
        }`}
        aria-hidden
      >
        {user ? 'U' : 'A'}
      </div>
      <div className={`flex max-w-[75%] min-w-0 flex-col ${user ? 'items-end' : 'items-start'}`}>
        <div
          className={`rounded-2xl px-4 py-3 text-[15px] leading-relaxed ${
            user ? 'bg-slate-800 text-white' : 'border border-[var(--app-border)] bg-white text-[var(--app-text)]'
          }`}
          data-testid="bubble"
        >
          <MessageContent blocks={message.blocks} />
          {message.status === 'sending' && <div className="mt-1 text-xs opacity-70">发送中...</div>}
          {message.status === 'error' && <div className="mt-1 text-xs text-red-400">发送失败</div>}
        </div>
        <time className="mt-1 px-1 text-xs text-[var(--app-text-muted)]" dateTime={message.timestamp}>
          {formatTime(message.timestamp)}
        </time>
      </div>
    </div>
  );
}

// Redrawn only when its message or formatter changes.
export const MessageBubble = memo(Bubble);
