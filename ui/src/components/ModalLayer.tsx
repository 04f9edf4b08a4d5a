import type { ReactNode } from 'react';

export interface ModalLayerProps {
  // Called for a click on the dimmed layer outside the dialog.
  onDismiss(): void;
  children: ReactNode;
  testId?: string;
  // Layers opened over other layers stack above them.
  level?: 1 | 2;
}

// A dimmed layer over the whole window holding one dialog; clicks inside the dialog stay there.
export function ModalLayer({ onDismiss, children, testId, level = 1 }: ModalLayerProps) {
  return (
    <div
      className={`fixed inset-0 flex items-center justify-center bg-slate-900/40 p-6 ${level === 2 ? 'z-50' : 'z-40'}`}
      data-testid={testId}
      data-no-window-drag
      onClick={(e) => {
        if (e.target === e.currentTarget) onDismiss();
      }}
    >
      {children}
    </div>
  );
}
