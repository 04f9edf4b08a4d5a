import type { ReactNode } from 'react';
import { dragOnPress } from '../lib/windowDrag';

export interface PageHeaderProps {
  title: ReactNode;
  description?: ReactNode;
  actions?: ReactNode;
  extra?: ReactNode;
  className?: string;
}

// The title bar of every page; its empty middle moves the window.
export function PageHeader({ title, description, actions, extra, className }: PageHeaderProps) {
  const heading =
    typeof title === 'string' || typeof title === 'number' ? <h1 className="truncate text-xl font-semibold">{title}</h1> : title;
  return (
    <header className={['border-b border-[var(--app-border)] px-6 pb-4 pt-5', className].filter(Boolean).join(' ')}>
      <div className="flex items-start gap-4">
        <div className="min-w-0">
          {heading}
          {description !== undefined && description !== null && (
            <p className="mt-1 truncate text-sm text-[var(--app-text-muted)]">{description}</p>
          )}
        </div>
        <div className="min-h-10 flex-1 self-stretch" data-testid="page-header-drag" onMouseDown={dragOnPress} />
        {actions !== undefined && actions !== null && (
          <div className="flex shrink-0 items-center gap-2" data-no-window-drag>
            {actions}
          </div>
        )}
      </div>
      {extra !== undefined && extra !== null && <div className="mt-3">{extra}</div>}
    </header>
  );
}
