// The settings page's three cards.
import { formatBalance } from '../../lib/display';
import { accountPhoneText } from './accountText';
import { updateRowTexts, type CardUpdateStatus } from './updateCard';

export interface BalanceModelCardProps {
  quota: unknown;
  selectedModelName: string;
  selectedModelDetail: string;
  modelsError: string;
  onOpenPaymentModal(): void;
  onOpenModelModal(): void;
  onRetryModels(): void;
}

export function BalanceModelCard(props: BalanceModelCardProps) {
  return (
    <section className="app-card grid grid-cols-2 gap-6 p-6" data-testid="balance-model-card">
      <div>
        <div className="text-sm text-[var(--app-text-muted)]">账户余额</div>
        <div className="mt-2 text-3xl font-semibold" data-testid="settings-balance">
          ¥{formatBalance(props.quota)}
        </div>
        <button type="button" className="app-btn-primary mt-4" onClick={props.onOpenPaymentModal}>
          去充值
        </button>
      </div>
      <div className="min-w-0 border-l border-[var(--app-border)] pl-6">
        <div className="text-sm text-[var(--app-text-muted)]">当前模型</div>
        <div className="mt-2 truncate text-lg font-semibold" data-testid="current-model-name">
          {props.selectedModelName}
        </div>
        <div className="mt-1 truncate text-sm text-[var(--app-text-muted)]" data-testid="current-model-detail">
          {props.selectedModelDetail}
        </div>
        <div className="mt-4 flex flex-wrap items-center gap-2">
          <button type="button" className="app-btn-secondary" onClick={props.onOpenModelModal}>
            调整模型配置
          </button>
          {props.modelsError !== '' && (
            <button type="button" className="app-btn-secondary" onClick={props.onRetryModels}>
              重试加载模型
            </button>
          )}
        </div>
        {props.modelsError !== '' && (
          <p className="mt-2 text-sm text-red-600" data-testid="models-error">
            {props.modelsError}
          </p>
        )}
      </div>
    </section>
  );
}

export function AccountCard({ phone, onLogout }: { phone: unknown; onLogout(): void }) {
  return (
    <section className="app-card p-6">
      <h2 className="text-base font-semibold">账号设置</h2>
      <div className="mt-4 divide-y divide-[var(--app-border)] rounded-xl border border-[var(--app-border)]">
        <div className="flex items-center justify-between px-4 py-3 text-sm">
          <span>手机号</span>
          <span className="text-[var(--app-text-muted)]" data-testid="account-phone">
            {accountPhoneText(phone)}
          </span>
        </div>
        <button type="button" className="flex w-full items-center justify-between px-4 py-3 text-left text-sm text-red-600 hover:bg-red-50" onClick={onLogout} data-testid="logout">
          退出登录
          <span aria-hidden>›</span>
        </button>
      </div>
    </section>
  );
}

export interface UpdateCardProps {
  appVersion: string;
  updateStatus: CardUpdateStatus;
  updateVersion: string;
  updateProgress: number;
  updateMessage: string;
  onPrimaryAction(): void;
}

export function UpdateCard(props: UpdateCardProps) {
  const row = updateRowTexts(props.updateStatus, props.updateVersion, props.updateProgress);
  return (
    <section className="app-card p-6" data-testid="update-card" data-update-status={props.updateStatus}>
      <h2 className="text-base font-semibold">系统设置</h2>
      <button
        type="button"
        className="mt-4 flex w-full items-center justify-between rounded-xl border border-[var(--app-border)] px-4 py-3 text-left hover:bg-slate-50 disabled:cursor-not-allowed disabled:opacity-70"
        disabled={row.disabled}
        onClick={props.onPrimaryAction}
        data-testid="update-row"
      >
        <span>
          <span className="block text-sm font-medium">{row.label}</span>
          <span className="block text-xs text-[var(--app-text-muted)]">当前版本 v{props.appVersion}</span>
        </span>
        <span className="text-sm text-[var(--app-text-muted)]" data-testid="update-state">
          {row.state}
        </span>
      </button>
      {props.updateMessage !== '' && (
        <p
          className={`mt-2 text-sm ${props.updateStatus === 'unavailable' ? 'text-amber-600' : 'text-red-600'}`}
          data-testid="update-message"
        >
          {props.updateMessage}
        </p>
      )}
    </section>
  );
}
