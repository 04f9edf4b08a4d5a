// Pages whose own screens come later; each tab is reachable meanwhile.
import { PageHeader } from '../components/PageHeader';

function Placeholder({ id, title, hint }: { id: string; title: string; hint: string }) {
  return (
    <section className="flex h-full min-w-0 flex-1 flex-col" data-page={id}>
      <PageHeader title={title} description={hint} />
      <div className="flex-1" />
    </section>
  );
}

export const NodesPage = () => <Placeholder id="nodes" title="节点" hint="Worker 与节点" />;
export const SettingsPage = () => <Placeholder id="settings" title="设置" hint="账户与应用" />;

export function TopUpDialog({ onClose }: { onClose(): void }) {
  return (
    <div className="app-card w-[420px] p-6" data-page="payment">
      <h2 className="text-lg font-semibold">余额充值</h2>
      <div className="mt-6 flex justify-end">
        <button type="button" className="app-btn-secondary" onClick={onClose}>
          关闭
        </button>
      </div>
    </div>
  );
}
