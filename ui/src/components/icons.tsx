export type NavigationIcon = 'speech-bubble' | 'sliders' | 'stacked-layers' | 'gear' | 'shield-check';

const PATHS: Record<NavigationIcon, string> = {
  'speech-bubble': 'M4 5h16v10H8l-4 4z',
  sliders: 'M4 6h10M18 6h2M4 12h4M12 12h8M4 18h12M20 18h0M16 4v4M10 10v4M18 16v4',
  'stacked-layers': 'M12 3l9 5-9 5-9-5zM3 13l9 5 9-5',
  gear: 'M12 9a3 3 0 1 0 0 6 3 3 0 0 0 0-6zM12 2v3M12 19v3M2 12h3M19 12h3M5 5l2 2M17 17l2 2M5 19l2-2M17 7l2-2',
  'shield-check': 'M12 3l8 3v6c0 5-3.5 8-8 9-4.5-1-8-4-8-9V6zM8.5 12l2.5 2.5 4.5-5',
};

export function NavIcon({ icon }: { icon: NavigationIcon }) {
  return (
    <svg viewBox="0 0 24 24" className="h-5 w-5 shrink-0" fill="none" stroke="currentColor" strokeWidth={1.8} strokeLinecap="round" strokeLinejoin="round" aria-hidden>
      <path d={PATHS[icon]} />
    </svg>
  );
}
