// The chat page's state and what the user and the gateway do to it. The rules themselves live in
// the pure modules beside this one; this hook keeps the page's timers, races and commands.
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, type KeyboardEvent } from 'react';
import { disposeListenerPromise } from '../../lib/listeners';
import { log } from '../../lib/log';
import { invoke, listen } from '../../shell';
import { useGatewayNodes, useGatewayStatus, type GatewayNode } from '../nodes';
import { useAuthStore } from '../session';
import { reduceChatEvent } from './chatEvents';
import { useChatSessionStore } from './chatSessionStore';
import { deriveConversationTitle, parseContentBlocks, type ContentBlock } from './content';
import type { ResolvedApproval } from './ExecApprovalCard';
import { imageRejection, readAsDataUrl, toAttachment, type PendingImage } from './images';
import {
  cutMentionToken,
  findMentionQuery,
  formatNodeMention,
  mentionQueryKey,
  nodeCandidates,
  prepareOutgoingMessage,
} from './mentions';
import { appendMessage, historyMessages, setMessageStatus, viewOf, welcomeView, type MessageView } from './messages';
import { MAIN_SESSION_KEY, isPlaceholderSessionKey } from './sessionTitles';

export const HISTORY_LIMIT = 100;
export const FALLBACK_RELOAD_MS = 30_000;
export const APPROVAL_RELOAD_MS = 3_000;
export const APPROVAL_CONTINUE_MS = 3_500;
export const FALLBACK_WARNING = '[chat] fallback: no final event in 30s, reloading history';

export interface SelectedNode {
  nodeId: string;
  mention: string;
}

const normalizeRequestKey = (key: string | undefined) => (key ?? '').trim() || MAIN_SESSION_KEY;

export function useChatController({ nodesEnabled }: { nodesEnabled: boolean }) {
  const currentKey = useChatSessionStore((s) => s.currentSessionKey);
  const { status: gateway, reconnect } = useGatewayStatus();
  const { nodes, loading: nodesLoading } = useGatewayNodes({ enabled: nodesEnabled && gateway.connected });
  const onlineNodes = useMemo(() => nodes.filter((n) => n.connected === true), [nodes]);

  const [view, setView] = useState<MessageView>(welcomeView);
  const [input, setInput] = useState('');
  const [caret, setCaret] = useState(0);
  const [waiting, setWaiting] = useState(false);
  const [images, setImages] = useState<PendingImage[]>([]);
  const [confirmOpen, setConfirmOpen] = useState(false);
  const [dismissedKey, setDismissedKey] = useState('');
  const [highlight, setHighlight] = useState(0);
  const [selectedNode, setSelectedNode] = useState<SelectedNode | null>(null);

  // What async replies, events and timers compare against; ahead of the store when a send
  // creates a session, so the new session's events are taken.
  const shownKey = useRef(useChatSessionStore.getState().currentSessionKey);
  const viewRef = useRef(view);
  const skipNextLoad = useRef(false);
  const historyRequest = useRef(0);
  const runId = useRef<string | null>(null);
  const fallbackTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const laterTimers = useRef(new Set<ReturnType<typeof setTimeout>>());
  // Runs whose end came before the send's answer.
  const endedRuns = useRef(new Set<string>());
  const inputRef = useRef<HTMLInputElement>(null);
  const pendingCaret = useRef<number | null>(null);

  const updateView = useCallback((change: (v: MessageView) => MessageView) => {
    const next = change(viewRef.current);
    if (next === viewRef.current) return;
    viewRef.current = next;
    setView(next);
  }, []);
  const showWelcome = useCallback(() => updateView(() => welcomeView()), [updateView]);

  const cancelFallback = useCallback(() => {
    if (fallbackTimer.current !== null) clearTimeout(fallbackTimer.current);
    fallbackTimer.current = null;
  }, []);

  const later = useCallback((ms: number, run: () => void) => {
    const timer = setTimeout(() => {
      laterTimers.current.delete(timer);
      run();
    }, ms);
    laterTimers.current.add(timer);
  }, []);

  const loadHistory = useCallback(
    async (key: string) => {
      if (isPlaceholderSessionKey(key)) {
        showWelcome();
        return;
      }
      const request = ++historyRequest.current;
      const current = () => request === historyRequest.current && shownKey.current === key;
      try {
        const reply = await invoke('get_chat_history', { limit: HISTORY_LIMIT, sessionKey: key });
        if (!current()) return;
        const messages = historyMessages(reply);
        if (messages === null) {
          showWelcome();
          return;
        }
        updateView(() => viewOf(messages));
        const title = deriveConversationTitle(messages);
        if (title) useChatSessionStore.getState().rememberSessionTitle(key, title);
      } catch (error) {
        log.error('Failed to load chat history:', error);
        if (current()) showWelcome();
      }
    },
    [showWelcome, updateView],
  );

  const endWaiting = useCallback(() => {
    setWaiting(false);
    runId.current = null;
    cancelFallback();
  }, [cancelFallback]);

  const startFallback = useCallback(
    (key: string) => {
      cancelFallback();
      fallbackTimer.current = setTimeout(() => {
        fallbackTimer.current = null;
        if (shownKey.current !== key) return;
        log.warn(FALLBACK_WARNING);
        void loadHistory(key);
        setWaiting(false);
        runId.current = null;
      }, FALLBACK_RELOAD_MS);
    },
    [cancelFallback, loadHistory],
  );

  // A run the page started: stop works on it, and the fallback watches it.
  const trackRun = useCallback(
    (key: string, id: string) => {
      if (endedRuns.current.has(id)) return;
      runId.current = id;
      startFallback(key);
    },
    [startFallback],
  );

  const clearComposer = useCallback(() => {
    setInput('');
    setCaret(0);
    setDismissedKey('');
    setHighlight(0);
  }, []);

  // Entering a session.
  useEffect(() => {
    setConfirmOpen(false);
    if (skipNextLoad.current) {
      skipNextLoad.current = false;
      shownKey.current = currentKey;
      return;
    }
    shownKey.current = currentKey;
    clearComposer();
    setSelectedNode(null);
    endWaiting();
    void loadHistory(currentKey);
  }, [currentKey, clearComposer, endWaiting, loadHistory]);

  // Chat events, for the page's whole life.
  useEffect(() => {
    const subscription = listen('openclaw-chat-event', ({ payload: frame }) => {
      const payload = frame && typeof frame === 'object' ? frame.payload : undefined;
      const result = reduceChatEvent(viewRef.current, payload, shownKey.current);
      if (result.outcome === 'ignored') return;
      updateView(() => result.view);
      if (result.outcome === 'ended') {
        if (endedRuns.current.size > 64) endedRuns.current.clear();
        endedRuns.current.add(result.runId);
        endWaiting();
        void useChatSessionStore.getState().fetchSessions();
      } else if (result.runId === runId.current && fallbackTimer.current !== null) {
        // A run that keeps sending events is not silent, even when they show nothing.
        startFallback(shownKey.current);
      }
    });
    return () => void disposeListenerPromise(subscription, 'chat event listener');
  }, [endWaiting, startFallback, updateView]);

  useEffect(() => {
    const timers = laterTimers.current;
    return () => {
      cancelFallback();
      for (const t of timers) clearTimeout(t);
      timers.clear();
    };
  }, [cancelFallback]);

  // A chosen node that went offline, or node features off, is dropped.
  useEffect(() => {
    if (selectedNode && (!nodesEnabled || !onlineNodes.some((n) => n.nodeId === selectedNode.nodeId))) setSelectedNode(null);
  }, [nodesEnabled, onlineNodes, selectedNode]);

  const send = useCallback(async () => {
    const trimmed = input.trim();
    if ((trimmed === '' && images.length === 0) || waiting) return;
    const prepared = prepareOutgoingMessage(trimmed, onlineNodes, selectedNode?.nodeId ?? null);
    if (prepared.unresolvedMentions.length > 0) {
      window.alert('未找到在线节点：' + prepared.unresolvedMentions.join('、'));
      return;
    }
    if (prepared.message === '' && images.length === 0) {
      window.alert('请输入消息内容');
      return;
    }
    const typed = (selectedNode ? `${selectedNode.mention} ${trimmed}` : trimmed).trim();
    const blocks: ContentBlock[] = [
      ...parseContentBlocks(typed),
      ...images.map((img): ContentBlock => ({ kind: 'image', source: img.dataUrl, mimeType: img.mimeType })),
    ];
    const messageId = String(Date.now());
    updateView((v) => appendMessage(v, { id: messageId, blocks, sender: 'user', timestamp: new Date().toISOString(), status: 'sending' }));
    const attachments = images.length > 0 ? images.map(toAttachment) : undefined;
    const target: GatewayNode | null = prepared.selectedNode;

    clearComposer();
    setImages([]);
    setSelectedNode(target ? { nodeId: target.nodeId, mention: formatNodeMention(target) } : null);
    setWaiting(true);

    const sessions = useChatSessionStore.getState();
    let key = shownKey.current;
    try {
      if (isPlaceholderSessionKey(key)) {
        key = await sessions.createSession({
          beforeSwitch: (created) => {
            skipNextLoad.current = true;
            shownKey.current = created;
          },
        });
        useChatSessionStore.getState().rememberSessionTitle(key, trimmed || '图片消息');
      }
      await invoke('set_chat_exec_target', { sessionKey: key, nodeId: target?.nodeId ?? null });
      const nickname = useAuthStore.getState().user?.nickname;
      const id = await invoke('send_to_openclaw', {
        message: prepared.message,
        userId: typeof nickname === 'string' && nickname !== '' ? nickname : 'user',
        messageId,
        sessionKey: key,
        ...(attachments ? { attachments } : {}),
      });
      if (shownKey.current === key) {
        updateView((v) => setMessageStatus(v, messageId, 'sent'));
        trackRun(key, id);
      }
      void useChatSessionStore.getState().fetchSessions();
    } catch (error) {
      log.error('Failed to send message:', error);
      skipNextLoad.current = false;
      if (shownKey.current === key) {
        updateView((v) => setMessageStatus(v, messageId, 'error'));
        setWaiting(false);
      }
    }
  }, [clearComposer, images, input, onlineNodes, selectedNode, trackRun, updateView, waiting]);

  const stop = useCallback(async () => {
    const id = runId.current;
    if (!id) return;
    try {
      await invoke('abort_chat', { runId: id, sessionKey: shownKey.current });
    } catch (error) {
      log.error('Failed to abort chat:', error);
    }
  }, []);

  const confirmClear = useCallback(async () => {
    const key = shownKey.current;
    const sessions = useChatSessionStore.getState();
    const resetPage = () => {
      showWelcome();
      clearComposer();
      setSelectedNode(null);
      endWaiting();
    };
    try {
      if (isPlaceholderSessionKey(key)) return;
      if (key === MAIN_SESSION_KEY) {
        try {
          await invoke('reset_chat_session', { sessionKey: key });
          sessions.clearSessionTitle(key);
          resetPage();
          await useChatSessionStore.getState().fetchSessions();
          await loadHistory(key);
        } catch (error) {
          log.error('Failed to reset session:', error);
        }
        return;
      }
      try {
        await invoke('delete_chat_session', { sessionKey: key });
        sessions.clearSessionTitle(key);
        resetPage();
        useChatSessionStore.getState().enterNewChat();
        await useChatSessionStore.getState().fetchSessions();
      } catch (error) {
        log.error('Failed to delete session:', error);
      }
    } finally {
      setConfirmOpen(false);
    }
  }, [clearComposer, endWaiting, loadHistory, showWelcome]);

  // After an answered approval: the conversation of the request's own session is reloaded, and
  // an "allow always" lets its run go on.
  const onApprovalResolved = useCallback(
    ({ decision, sessionKey }: ResolvedApproval) => {
      if (decision === 'deny') return;
      const key = normalizeRequestKey(sessionKey);
      later(APPROVAL_RELOAD_MS, () => {
        if (shownKey.current === key) void loadHistory(key);
      });
      if (decision !== 'allow-always') return;
      later(APPROVAL_CONTINUE_MS, async () => {
        if (shownKey.current === key) setWaiting(true);
        try {
          const id = await invoke('send_chat_ws', { message: '继续', sessionKey: key });
          if (shownKey.current === key) trackRun(key, id);
          void useChatSessionStore.getState().fetchSessions();
        } catch (error) {
          log.error('[approval] follow-up send failed:', error);
          if (shownKey.current === key) setWaiting(false);
        }
      });
    },
    [later, loadHistory, trackRun],
  );

  const addImages = useCallback(async (files: readonly File[]) => {
    for (const file of files) {
      const rejection = imageRejection(file);
      if (rejection) {
        log.warn(rejection);
        continue;
      }
      try {
        const dataUrl = await readAsDataUrl(file);
        const image: PendingImage = { id: `${Date.now()}-${Math.random()}`, file, dataUrl, mimeType: file.type, fileName: file.name };
        setImages((prev) => [...prev, image]);
      } catch (error) {
        log.warn('Failed to read image:', error);
      }
    }
  }, []);
  const removeImage = useCallback((id: string) => setImages((prev) => prev.filter((img) => img.id !== id)), []);

  // The node picker.
  const mention = nodesEnabled ? findMentionQuery(input, caret) : null;
  const mentionKey = mention ? mentionQueryKey(mention) : '';
  const pickerOpen = mention !== null && mentionKey !== dismissedKey;
  const query = mention?.query ?? null;
  const candidates = useMemo(() => (query === null ? [] : nodeCandidates(query, onlineNodes)), [query, onlineNodes]);

  useEffect(() => setHighlight(0), [mentionKey]);

  useLayoutEffect(() => {
    if (pendingCaret.current === null || !inputRef.current) return;
    const at = pendingCaret.current;
    pendingCaret.current = null;
    inputRef.current.focus();
    inputRef.current.setSelectionRange(at, at);
  });

  const pickNode = useCallback(
    (node: GatewayNode) => {
      if (!mention) return;
      const cut = cutMentionToken(input, mention);
      setInput(cut.text);
      setCaret(cut.caret);
      pendingCaret.current = cut.caret;
      setSelectedNode({ nodeId: node.nodeId, mention: formatNodeMention(node) });
    },
    [input, mention],
  );

  const changeInput = useCallback((text: string, at: number) => {
    setInput(text);
    setCaret(at);
    setDismissedKey('');
  }, []);

  const onKeyDown = useCallback(
    (e: KeyboardEvent<HTMLInputElement>) => {
      if (e.nativeEvent.isComposing) return;
      if (pickerOpen) {
        const n = candidates.length;
        if ((e.key === 'ArrowDown' || e.key === 'ArrowUp') && n > 0) {
          e.preventDefault();
          setHighlight((h) => (e.key === 'ArrowDown' ? (h + 1) % n : (h - 1 + n) % n));
          return;
        }
        if (e.key === 'Escape') {
          e.preventDefault();
          setDismissedKey(mentionKey);
          return;
        }
        if (e.key === 'Enter' && !e.shiftKey && n > 0) {
          e.preventDefault();
          pickNode(candidates[highlight < n ? highlight : 0]);
          return;
        }
      }
      if (e.key === 'Backspace' && input === '' && selectedNode) {
        setSelectedNode(null);
        return;
      }
      if (e.key === 'Enter' && !e.shiftKey) {
        e.preventDefault();
        void send();
      }
    },
    [candidates, highlight, input, mentionKey, pickNode, pickerOpen, selectedNode, send],
  );

  return {
    currentKey,
    view,
    waiting,
    gateway,
    reconnect,
    input,
    images,
    inputRef,
    changeInput,
    setCaret,
    onKeyDown,
    send,
    stop,
    addImages,
    removeImage,
    confirmOpen,
    setConfirmOpen,
    confirmClear,
    onApprovalResolved,
    picker: {
      open: pickerOpen,
      candidates,
      highlight,
      loading: nodesLoading,
      connected: gateway.connected,
      pick: pickNode,
    },
    selectedNode,
    removeSelectedNode: () => setSelectedNode(null),
  };
}

export type ChatController = ReturnType<typeof useChatController>;
