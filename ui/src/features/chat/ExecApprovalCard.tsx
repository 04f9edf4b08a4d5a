import { useEffect, useState } from 'react';
import type { ApprovalDecision } from '../../shell';
import { COUNTDOWN_TICK_MS, countdownText, remainingMs } from './countdown';
import type { ExecApprovalRequest } from './execApprovalStore';

export interface ResolvedApproval {
  decision: ApprovalDecision;
  sessionKey: string | undefined;
  command: string | undefined;
}

export interface ExecApprovalCardProps {
  request: ExecApprovalRequest;
  resolve(id: string, decision: ApprovalDecision): Promise<void>;
  onResolved?(resolved: ResolvedApproval): void;
}

const BUTTONS: Array<{ decision: ApprovalDecision; label: string; busy: string; title: string; className: string }> = [
  { decision: 'deny', label: '拒绝', busy: '拒绝中', title: '拒绝执行', className: 'app-btn-secondary' },
  { decision: 'allow-always', label: '始终允许', busy: '处理中', title: '允许并记住（之后同样命令自动通过）', className: 'app-btn-secondary' },
  {
    decision: 'allow-once',
    label: '允许执行',
    busy: '处理中',
    title: '仅本次允许',
    className: 'inline-flex items-center justify-center rounded-xl bg-emerald-600 px-4 py-2.5 font-medium text-white hover:bg-emerald-700 disabled:cursor-not-allowed disabled:opacity-60',
  },
];

const commandText = (request: ExecApprovalRequest['request']) => request?.commandPreview || request?.command || '(unknown)';

// The failure's message, or its text when it is a plain text; anything else gets the fixed text.
function failureText(failure: unknown): string {
  if (typeof failure === 'string') return failure;
  const message = failure !== null && typeof failure === 'object' ? (failure as { message?: unknown }).message : undefined;
  return typeof message === 'string' ? message : '';
}

export function ExecApprovalCard({ request, resolve, onResolved }: ExecApprovalCardProps) {
  const expiresAtMs = request.expiresAtMs;
  const [remaining, setRemaining] = useState(() => remainingMs(expiresAtMs, Date.now()));
  const [phase, setPhase] = useState<'pending' | 'expired'>('pending');
  const [submitting, setSubmitting] = useState<ApprovalDecision | null>(null);
  const [error, setError] = useState<string | null>(null);

  useEffect(() => {
    const tick = () => remainingMs(expiresAtMs, Date.now());
    const first = tick();
    setRemaining(first);
    if (first > 0) setPhase('pending');
    // Even a request already past shows its "0s" until the first tick.
    const timer = setInterval(() => {
      const left = tick();
      setRemaining(left);
      if (left === 0) {
        clearInterval(timer);
        setPhase('expired');
      }
    }, COUNTDOWN_TICK_MS);
    return () => clearInterval(timer);
  }, [expiresAtMs]);

  const answer = async (decision: ApprovalDecision) => {
    if (submitting) return;
    setSubmitting(decision);
    setError(null);
    try {
      await resolve(request.id, decision);
      onResolved?.({ decision, sessionKey: request.request?.sessionKey, command: request.request?.command });
    } catch (failure) {
      setError(failureText(failure) || '审批提交失败');
    } finally {
      setSubmitting(null);
    }
  };

  if (phase === 'expired') {
    return (
      <div className="app-card flex items-center gap-3 px-4 py-3" data-testid="approval-card" data-phase="expired" data-approval-id={request.id}>
        <span className="flex h-7 w-7 shrink-0 items-center justify-center rounded-full bg-slate-200 text-slate-500">⏱</span>
        <span className="shrink-0 text-sm text-[var(--app-text-muted)]">审批已超时</span>
        <code className="min-w-0 flex-1 truncate rounded-lg bg-slate-100 px-2 py-1 font-mono text-xs text-slate-500">
          {commandText(request.request)}
        </code>
      </div>
    );
  }

  return (
    <div className="app-card space-y-3 border-amber-200 px-4 py-4" data-testid="approval-card" data-phase="pending" data-approval-id={request.id}>
      <div className="flex items-center gap-3">
        <span className="flex h-7 w-7 shrink-0 items-center justify-center rounded-full bg-amber-100 font-bold text-amber-600">!</span>
        <span className="flex-1 font-semibold">命令执行确认</span>
        <span className="app-tag tabular-nums" data-testid="approval-countdown">
          {countdownText(remaining)}
        </span>
      </div>
      <pre className="app-scrollbar max-h-32 overflow-auto whitespace-pre-wrap break-all rounded-xl bg-slate-900 px-3 py-2 font-mono text-sm text-slate-100">
        {commandText(request.request)}
      </pre>
      {request.request?.cwd && <div className="truncate text-xs text-[var(--app-text-muted)]">{request.request.cwd}</div>}
      <div className="flex justify-end gap-2">
        {BUTTONS.map((b) => (
          <button
            key={b.decision}
            type="button"
            title={b.title}
            className={`${b.className} px-4 py-2 text-sm`}
            disabled={submitting !== null}
            onClick={() => void answer(b.decision)}
          >
            {submitting === b.decision ? b.busy : b.label}
          </button>
        ))}
      </div>
      {error && (
        <div className="text-sm text-red-600" role="alert">
          {error}
        </div>
      )}
    </div>
  );
}
