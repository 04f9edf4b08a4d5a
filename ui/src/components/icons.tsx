export type NavigationIcon = 'speech-bubble' | 'sliders' | 'stacked-layers' | 'gear' | 'shield-check';

// A cog: `teeth` flat-topped teeth around a ring with a hole, so it cannot be read as a sun.
function gearPath(teeth: number): string {
  const point = (degrees: number, radius: number) => {
    const a = (degrees * Math.PI) / 180;
    return `${(12 + radius * Math.cos(a)).toFixed(2)} ${(12 + radius * Math.sin(a)).toFixed(2)}`;
  };
  const step = 360 / teeth;
  const outline = [];
  for (let i = 0; i < teeth; i++) {
    const at = i * step;
    outline.push(point(at - step * 0.32, 7), point(at - step * 0.18, 9.5), point(at + step * 0.18, 9.5), point(at + step * 0.32, 7));
  }
  return `M${outline.join('L')}zM15 12a3 3 0 1 1-6 0 3 3 0 0 1 6 0z`;
}

const PATHS: Record<NavigationIcon, string> = {
  'speech-bubble': 'M4 5h16v10H8l-4 4z',
  sliders: 'M4 6h10M18 6h2M4 12h4M12 12h8M4 18h12M20 18h0M16 4v4M10 10v4M18 16v4',
  'stacked-layers': 'M12 3l9 5-9 5-9-5zM3 13l9 5 9-5',
  gear: gearPath(8),
  'shield-check': 'M12 3l8 3v6c0 5-3.5 8-8 9-4.5-1-8-4-8-9V6zM8.5 12l2.5 2.5 4.5-5',
};

export function NavIcon({ icon }: { icon: NavigationIcon }) {
  return (
    <svg viewBox="0 0 24 24" className="h-5 w-5 shrink-0" fill="none" stroke="currentColor" strokeWidth={1.8} strokeLinecap="round" strokeLinejoin="round" aria-hidden>
      <path d={PATHS[icon]} />
    </svg>
  );
}
