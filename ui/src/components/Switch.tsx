export interface SwitchProps {
  on: boolean;
  // The accessible name.
  label: string;
  disabled?: boolean;
  // A change in flight: the switch is disabled and spins.
  busy?: boolean;
  onChange?(on: boolean): void;
}

// An on/off switch; a click asks for the other state.
export function Switch({ on, label, disabled, busy = false, onChange }: SwitchProps) {
  return (
    <button
      type="button"
      role="switch"
      aria-checked={on}
      aria-label={label}
      aria-busy={busy || undefined}
      disabled={disabled || busy}
      onClick={() => onChange?.(!on)}
      className={`relative inline-flex h-6 w-11 shrink-0 items-center rounded-full transition-colors disabled:cursor-not-allowed disabled:opacity-60 ${
        on ? 'bg-[var(--app-primary)]' : 'bg-slate-300'
      }`}
    >
      {busy ? (
        <span className="mx-auto h-4 w-4 animate-spin rounded-full border-2 border-white/50 border-t-white" aria-hidden />
      ) : (
        <span className={`inline-block h-5 w-5 rounded-full bg-white shadow transition-transform ${on ? 'translate-x-5' : 'translate-x-0.5'}`} />
      )}
    </button>
  );
}
