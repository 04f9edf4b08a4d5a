import { useId, useState, type ReactNode } from 'react';

export type InfoTipTone = 'slate' | 'dark' | 'sky' | 'emerald';

const TONES: Record<InfoTipTone, { button: string; tip: string }> = {
  slate: { button: 'bg-slate-100 text-slate-500 hover:bg-slate-200', tip: 'bg-white text-slate-700 ring-1 ring-slate-200' },
  dark: { button: 'bg-slate-800 text-white hover:bg-slate-700', tip: 'bg-slate-900 text-slate-100' },
  sky: { button: 'bg-sky-100 text-sky-600 hover:bg-sky-200', tip: 'bg-sky-50 text-sky-900 ring-1 ring-sky-200' },
  emerald: { button: 'bg-emerald-100 text-emerald-600 hover:bg-emerald-200', tip: 'bg-emerald-50 text-emerald-900 ring-1 ring-emerald-200' },
};

export interface InfoTipProps {
  content: ReactNode;
  tone?: InfoTipTone;
  placement?: 'bottom' | 'top';
}

// A small info button whose tip shows while the pointer is over it or it has the focus.
export function InfoTip({ content, tone = 'slate', placement = 'bottom' }: InfoTipProps) {
  const [hover, setHover] = useState(false);
  const [focus, setFocus] = useState(false);
  const id = useId();
  const open = hover || focus;
  const colours = TONES[tone];
  return (
    <span className="relative inline-flex" onMouseEnter={() => setHover(true)} onMouseLeave={() => setHover(false)}>
      <button
        type="button"
        aria-label="查看提示"
        aria-describedby={open ? id : undefined}
        className={`flex h-5 w-5 items-center justify-center rounded-full ${colours.button}`}
        onFocus={() => setFocus(true)}
        onBlur={() => setFocus(false)}
      >
        <svg viewBox="0 0 16 16" className="h-3 w-3" fill="currentColor" aria-hidden>
          <circle cx="8" cy="4" r="1.3" />
          <rect x="6.9" y="6.5" width="2.2" height="6.5" rx="1" />
        </svg>
      </button>
      {open && (
        <span
          role="tooltip"
          id={id}
          className={`absolute left-1/2 z-20 w-64 -translate-x-1/2 space-y-1 rounded-xl p-3 text-xs leading-relaxed shadow-lg ${colours.tip} ${
            placement === 'top' ? 'bottom-full mb-2' : 'top-full mt-2'
          }`}
        >
          {content}
        </span>
      )}
    </span>
  );
}
