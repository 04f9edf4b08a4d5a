import { Fragment } from 'react';
import { appConfig } from '../../config/appConfig';
import { breakAfterSeparators, retryOffer, startupErrorBox, type StartupPhase } from './startup';
import type { BootstrapProgress } from '../../shell';

export interface StartupScreenProps {
  phase: StartupPhase;
  steps: readonly BootstrapProgress[];
  errorText: string;
  forceKillBusy: boolean;
  onRestart(): void;
  onForceKill(): void;
}

const dot = (status: string) =>
  status === 'done' ? 'bg-emerald-500' : status === 'failed' ? 'bg-red-500' : 'animate-pulse bg-blue-500';

export function StartupScreen({ phase, steps, errorText, forceKillBusy, onRestart, onForceKill }: StartupScreenProps) {
  const box = startupErrorBox(phase, errorText, steps);
  return (
    <div className="flex h-full items-center justify-center p-6" data-testid="startup-screen">
      <div className="app-card animate-fadeIn w-full max-w-[520px] p-8">
        <h1 className="text-xl font-semibold">正在启动 {appConfig.productName}</h1>
        <p className="mt-1 text-sm text-[var(--app-text-muted)]">请稍候，正在初始化 OpenClaw 与本地服务。</p>
        <ul className="mt-6 space-y-2" data-testid="startup-steps">
          {steps.map((s) => (
            <li key={s.step} data-step={s.step} data-status={s.status} className="flex items-start gap-3 text-sm">
              <span className={`mt-1.5 h-2 w-2 shrink-0 rounded-full ${dot(s.status)}`} aria-hidden />
              <span className={`break-all ${s.status === 'failed' ? 'text-red-600' : ''}`}>{s.message}</span>
            </li>
          ))}
        </ul>
        {box !== null && (
          <div className="mt-4 break-words rounded-xl border border-red-200 bg-red-50 px-4 py-3 text-sm text-red-600" data-testid="startup-error">
            {/* Each piece breaks only where it is wider than the box, so a folder name stays whole. */}
            {breakAfterSeparators(box).map((piece, i) => (
              <Fragment key={i}>
                <span className="inline-block">{piece}</span>
                <wbr />
              </Fragment>
            ))}
          </div>
        )}
        <div className="mt-6 flex justify-end">
          {phase === 'failed' ? (
            retryOffer(errorText) === 'force-kill' ? (
              <button type="button" className="app-btn-primary bg-red-600 hover:bg-red-700" disabled={forceKillBusy} onClick={onForceKill}>
                {forceKillBusy ? '强制关闭中...' : '强制关闭并重试'}
              </button>
            ) : (
              <button type="button" className="app-btn-primary" disabled={forceKillBusy} onClick={onRestart}>
                重新启动
              </button>
            )
          ) : (
            <p className="text-xs text-[var(--app-text-muted)]">启动完成后将自动进入应用</p>
          )}
        </div>
      </div>
    </div>
  );
}
