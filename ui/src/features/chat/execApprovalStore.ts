// Command-execution approvals the gateway is waiting for, by approval id.
import { create } from 'zustand';
import { log } from '../../lib/log';
import { invoke, listen, type ApprovalDecision, type Unlisten } from '../../shell';

export interface ExecApprovalRequest {
  id: string;
  request: { command?: string; commandPreview?: string; cwd?: string; sessionKey?: string; [key: string]: unknown };
  createdAtMs?: number;
  expiresAtMs?: number;
  [key: string]: unknown;
}

export interface ExecApprovalState {
  pending: Record<string, ExecApprovalRequest>;
  resolve(id: string, decision: ApprovalDecision): Promise<void>;
  startListening(): Promise<Unlisten>;
}

const idOf = (payload: unknown): string | null => {
  const id = payload && typeof payload === 'object' ? (payload as { id?: unknown }).id : undefined;
  return typeof id === 'string' && id !== '' ? id : null;
};

const without = (pending: Record<string, ExecApprovalRequest>, id: string) => {
  const next = { ...pending };
  delete next[id];
  return next;
};

export const createExecApprovalStore = () =>
  create<ExecApprovalState>()((set, get) => ({
    pending: {},

    async resolve(id, decision) {
      let result: unknown;
      try {
        result = await invoke('resolve_exec_approval', { id, decision });
      } catch (error) {
        log.error('[approval] resolve FAILED:', error);
        throw typeof error === 'string' ? new Error(error) : error;
      }
      log.info('[approval] resolve success:', id, decision, result);
      set({ pending: without(get().pending, id) });
    },

    startListening() {
      return listen('openclaw-gateway-event', ({ payload: frame }) => {
        if (!frame || typeof frame !== 'object') return;
        const id = idOf(frame.payload);
        if (id === null) return;
        if (frame.event === 'exec.approval.requested') {
          const approval = frame.payload as ExecApprovalRequest;
          log.info('[approval] requested:', id, approval.request?.command);
          set({ pending: { ...get().pending, [id]: approval } });
        } else if (frame.event === 'exec.approval.resolved') {
          log.info('[approval] resolved:', id, (frame.payload as { decision?: unknown }).decision);
          set({ pending: without(get().pending, id) });
        }
      });
    },
  }));

export const useExecApprovalStore = createExecApprovalStore();
