import { nodeLabel, type GatewayNode } from '../nodes';

export interface NodePickerProps {
  candidates: readonly GatewayNode[];
  highlight: number;
  loading: boolean;
  connected: boolean;
  pick(node: GatewayNode): void;
}

export function NodePicker({ candidates, highlight, loading, connected, pick }: NodePickerProps) {
  let body;
  if (!connected) body = <p className="px-3 py-2 text-sm text-[var(--app-text-muted)]">本地 OpenClaw 未连接，暂时不能选择节点。</p>;
  else if (loading) body = <p className="px-3 py-2 text-sm text-[var(--app-text-muted)]">正在读取节点列表...</p>;
  else if (candidates.length === 0) body = <p className="px-3 py-2 text-sm text-[var(--app-text-muted)]">没有匹配的在线节点。</p>;
  else {
    body = (
      <ul role="listbox">
        {candidates.map((node, i) => (
          <li key={node.nodeId} role="option" aria-selected={i === highlight}>
            <button
              type="button"
              className={`flex w-full items-center gap-3 rounded-lg px-3 py-2 text-left ${i === highlight ? 'bg-blue-50' : 'hover:bg-slate-50'}`}
              // Picking keeps the focus in the input.
              onMouseDown={(e) => {
                e.preventDefault();
                pick(node);
              }}
            >
              <span className="flex h-7 w-7 shrink-0 items-center justify-center rounded-lg bg-blue-100 text-xs font-semibold text-blue-700">节</span>
              <span className="min-w-0">
                <span className="block truncate text-sm font-medium">{nodeLabel(node) || node.nodeId}</span>
                <span className="block truncate text-xs text-[var(--app-text-muted)]">
                  {node.nodeId}
                  {node.remoteIp ? ` · ${node.remoteIp}` : ''}
                </span>
              </span>
            </button>
          </li>
        ))}
      </ul>
    );
  }
  return (
    <div className="app-card absolute bottom-full left-0 mb-2 w-80 p-2" data-testid="node-picker">
      <div className="flex items-center justify-between px-3 pb-1 pt-1 text-xs text-[var(--app-text-muted)]">
        <span className="font-semibold text-[var(--app-text)]">选择在线节点</span>
        <span>Esc 关闭</span>
      </div>
      <p className="px-3 pb-2 text-xs text-[var(--app-text-muted)]">插入格式：@【节点名】</p>
      {body}
    </div>
  );
}
