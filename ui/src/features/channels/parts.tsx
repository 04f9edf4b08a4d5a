import type { ReactNode } from 'react';

export function ErrorBox({ children }: { children: ReactNode }) {
  return (
    <div role="alert" className="rounded-xl border border-red-200 bg-red-50 px-4 py-3 text-sm text-red-600">
      {children}
    </div>
  );
}

// Items that carry their own numbers are listed without bullets.
export function UsageBox({ title = '使用说明', items, plain = false }: { title?: string; items: readonly string[]; plain?: boolean }) {
  return (
    <div className="rounded-xl border border-[var(--app-border)] bg-[var(--app-surface-soft)] px-4 py-3 text-sm" data-testid="usage-box">
      <div className="mb-1 font-semibold">{title}</div>
      <ul className={`space-y-0.5 text-[var(--app-text-muted)] ${plain ? '' : 'list-disc pl-5'}`}>
        {items.map((item) => (
          <li key={item}>{item}</li>
        ))}
      </ul>
    </div>
  );
}

export function LoadingOverlay({ text = '加载中...' }: { text?: string }) {
  return (
    <div className="absolute inset-0 z-10 flex items-center justify-center rounded-2xl bg-white/80 text-sm text-slate-600" data-testid="panel-loading">
      <span className="mr-2 h-4 w-4 animate-spin rounded-full border-2 border-blue-200 border-t-blue-600" aria-hidden />
      {text}
    </div>
  );
}

export function QRFrame({ children }: { children: ReactNode }) {
  return (
    <div className="flex h-[232px] w-[232px] items-center justify-center rounded-2xl border border-[var(--app-border)] bg-white" data-testid="qr-frame">
      {children}
    </div>
  );
}
