import { useEffect, useMemo, useRef } from 'react';
import { useExecApprovalStore } from './execApprovalStore';
import { ExecApprovalCard, type ResolvedApproval } from './ExecApprovalCard';

const order = (t: unknown) => (typeof t === 'number' && Number.isFinite(t) ? t : 0);

// Every pending approval, oldest first, whatever its session.
export function ExecApprovalList({ onResolved }: { onResolved?(resolved: ResolvedApproval): void }) {
  const pending = useExecApprovalStore((s) => s.pending);
  const resolve = useExecApprovalStore((s) => s.resolve);
  const requests = useMemo(
    () => Object.values(pending).sort((a, b) => order(a.createdAtMs) - order(b.createdAtMs)),
    [pending],
  );
  const end = useRef<HTMLDivElement>(null);
  const shown = useRef(0);

  useEffect(() => {
    if (requests.length > shown.current) end.current?.scrollIntoView?.({ behavior: 'smooth', block: 'end' });
    shown.current = requests.length;
  }, [requests.length]);

  if (requests.length === 0) return null;
  return (
    <div className="space-y-3" data-testid="approval-list">
      {requests.map((request) => (
        <ExecApprovalCard key={request.id} request={request} resolve={resolve} onResolved={onResolved} />
      ))}
      <div ref={end} />
    </div>
  );
}
