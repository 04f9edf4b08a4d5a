import { PageHeader } from '../../components/PageHeader';
import { useAuthStore } from '../session';
import { nodeLabel, type GatewayNode } from './gatewayNodes';
import { InfoTip } from './InfoTip';
import { chipsOf, countNodes, nodeTiles } from './nodesView';
import { useGatewayNodes } from './useGatewayNodes';
import { useGatewayStatus } from './useGatewayStatus';
import { WorkerSecretSection } from './WorkerSecretSection';

export const NODE_POLL_MS = 5000;

function Chip({ children, tone = 'slate' }: { children: React.ReactNode; tone?: 'slate' | 'green' | 'blue' | 'red' }) {
  const tones = {
    slate: 'bg-slate-100 text-slate-600',
    green: 'bg-emerald-100 text-emerald-700',
    blue: 'bg-blue-100 text-blue-700',
    red: 'bg-red-100 text-red-700',
  };
  return <span className={`inline-flex items-center rounded-full px-2 py-0.5 text-xs font-medium ${tones[tone]}`}>{children}</span>;
}

function ChipBox({ title, list, empty }: { title: string; list: string[] | undefined; empty: string }) {
  const { shown, more } = chipsOf(list);
  return (
    <div className="min-w-0 flex-1 rounded-xl bg-slate-50 p-3">
      <div className="mb-2 text-xs font-semibold text-[var(--app-text-muted)]">{title}</div>
      {shown.length === 0 ? (
        <span className="text-xs text-[var(--app-text-muted)]">{empty}</span>
      ) : (
        <div className="flex flex-wrap gap-1">
          {shown.map((item) => (
            <Chip key={item}>{item}</Chip>
          ))}
          {more > 0 && <Chip tone="blue">+{more}</Chip>}
        </div>
      )}
    </div>
  );
}

function NodeCard({ node }: { node: GatewayNode }) {
  const name = nodeLabel(node) || node.nodeId;
  return (
    <article className="app-card space-y-3 p-4" data-node-id={node.nodeId}>
      <div className="flex items-start gap-3">
        <div className="min-w-0 flex-1">
          <h3 className="truncate font-semibold" data-testid="node-name">
            {name}
          </h3>
          <p className="truncate font-mono text-xs text-[var(--app-text-muted)]">{node.nodeId}</p>
        </div>
        <div className="flex shrink-0 gap-1">
          {node.connected && <Chip tone="green">在线</Chip>}
          {node.paired && <Chip tone="blue">已登记</Chip>}
        </div>
      </div>
      <div className="flex items-center gap-2 text-sm">
        <span className="flex h-6 w-6 items-center justify-center rounded-full bg-blue-100 text-xs font-semibold text-blue-700">@</span>
        <span data-testid="node-mention">@【{name}】</span>
      </div>
      <div className="grid grid-cols-3 gap-2">
        {nodeTiles(node).map((tile) => (
          <div key={tile.label} className="rounded-xl border border-[var(--app-border)] px-3 py-2">
            <div className="text-xs text-[var(--app-text-muted)]">{tile.label}</div>
            <div className="truncate text-sm font-medium">{tile.value}</div>
            <div className="truncate text-xs text-[var(--app-text-muted)]">{tile.sub}</div>
          </div>
        ))}
      </div>
      {node.modelIdentifier && <p className="text-xs text-[var(--app-text-muted)]">modelIdentifier: {node.modelIdentifier}</p>}
      <div className="flex gap-2">
        <ChipBox title="命令" list={node.commands} empty="未上报命令" />
        <ChipBox title="能力" list={node.caps} empty="未上报能力" />
      </div>
    </article>
  );
}

function Figure({ label, value, hint }: { label: string; value: number; hint: string }) {
  return (
    <div className="rounded-xl bg-white/10 px-4 py-3">
      <div className="text-xs opacity-80">{label}</div>
      <div className="text-2xl font-semibold">{value}</div>
      <div className="text-xs opacity-70">{hint}</div>
    </div>
  );
}

function SideFact({ title, value, note }: { title: string; value: string; note: string }) {
  return (
    <div className="app-card px-4 py-3">
      <div className="text-xs text-[var(--app-text-muted)]">{title}</div>
      <div className="truncate text-sm font-semibold">{value}</div>
      <div className="text-xs text-[var(--app-text-muted)]">{note}</div>
    </div>
  );
}

export function NodesPage() {
  const device = useAuthStore((s) => s.currentDevice);
  const { status } = useGatewayStatus();
  const connected = status.connected;
  const { nodes, loading, error, refresh } = useGatewayNodes({ enabled: connected, pollIntervalMs: NODE_POLL_MS });
  const counts = countNodes(nodes);
  const deviceName = device?.device_name || '未就绪';
  const deviceId = device ? String(device.id) : '-';

  let list;
  if (loading && nodes.length === 0) {
    list = (
      <div className="grid gap-3" data-testid="node-placeholders">
        {[0, 1, 2, 3].map((i) => (
          <div key={i} className="app-card h-40 animate-pulse bg-slate-50" />
        ))}
      </div>
    );
  } else if (nodes.length === 0) {
    list = <p className="rounded-xl border border-dashed border-[var(--app-border)] px-4 py-8 text-center text-sm text-[var(--app-text-muted)]">还没有节点接入。远端 worker 首次连上后，这里会出现节点卡片。</p>;
  } else {
    list = (
      <div className="grid gap-3" data-testid="node-list">
        {nodes.map((node) => (
          <NodeCard key={node.nodeId} node={node} />
        ))}
      </div>
    );
  }

  return (
    <section className="flex h-full min-w-0 flex-1 flex-col" data-page="nodes">
      <PageHeader
        title="节点中心"
        description={`在线 ${counts.online} / 已登记 ${counts.registered} / 命令 ${counts.commands}`}
        actions={
          <button type="button" className="app-btn-secondary px-3 py-1.5 text-sm" disabled={loading || !connected} onClick={() => void refresh()}>
            {loading ? '刷新中...' : '刷新节点'}
          </button>
        }
      />
      <div className="app-scrollbar flex-1 space-y-4 overflow-y-auto px-6 py-5">
        <div className="grid grid-cols-[1fr_240px] gap-4">
          <section className="space-y-3 rounded-2xl bg-gradient-to-br from-slate-900 to-blue-900 p-5 text-white">
            <div className="flex gap-2">
              <span className="rounded-full bg-white/15 px-2 py-0.5 text-xs">节点总览</span>
              <span className={`rounded-full px-2 py-0.5 text-xs ${connected ? 'bg-emerald-400/25' : 'bg-red-400/25'}`} data-testid="gateway-chip">
                {connected ? '网关在线' : '网关离线'}
              </span>
            </div>
            <div className="flex items-center gap-2">
              <h2 className="text-lg font-semibold">节点状态与接入总览</h2>
              <InfoTip
                tone="dark"
                content={
                  <>
                    <span className="block">只有在线节点会出现在聊天输入框的 `@` 候选中。</span>
                    <span className="block">首次接入成功后，worker 会自动绑定到当前主节点设备。</span>
                  </>
                }
              />
            </div>
            <p className="text-sm opacity-80">远端 worker 接入后，这里统一查看在线状态、能力和聊天提及方式。</p>
            <div className="grid grid-cols-3 gap-2">
              <Figure label="在线节点" value={counts.online} hint="聊天里可直接提及" />
              <Figure label="已登记" value={counts.registered} hint="已绑定主节点设备" />
              <Figure label="命令总数" value={counts.commands} hint="节点上报的执行能力" />
            </div>
          </section>
          <div className="space-y-3">
            <SideFact title="本地网关" value={connected ? '已连接' : '未连接'} note="节点列表实时来自本地 OpenClaw Gateway" />
            <SideFact title="聊天提及" value="@【节点名】" note="聊天输入框里输入 `@` 即可选择在线节点" />
            <SideFact title="主节点设备" value={deviceName} note={`bridge_device_id: ${deviceId}`} />
          </div>
        </div>

        <section className="space-y-3">
          <div className="flex flex-wrap items-center gap-2">
            <h2 className="text-base font-semibold">节点列表</h2>
            <InfoTip
              content={
                <>
                  <span className="block">主节点识别到的 worker 都会显示在这里，聊天里的 `@` 选择也直接复用这份在线列表。</span>
                  <span className="block">节点名优先使用 worker 上报名称；未命名时会回退为节点 ID。</span>
                </>
              }
            />
            <span className="flex-1" />
            <Chip tone="green">在线 {counts.online}</Chip>
            <Chip tone="blue">已登记 {counts.registered}</Chip>
            <Chip>命令 {counts.commands}</Chip>
          </div>
          {!connected && <p className="rounded-xl bg-amber-50 px-4 py-3 text-sm text-amber-700">本地 OpenClaw 当前未连接，暂时无法读取节点列表。</p>}
          {connected && error && (
            <p role="alert" className="rounded-xl bg-red-50 px-4 py-3 text-sm text-red-600">
              读取节点列表失败：{error}
            </p>
          )}
          {list}
        </section>

        <WorkerSecretSection device={device} />
      </div>
    </section>
  );
}
