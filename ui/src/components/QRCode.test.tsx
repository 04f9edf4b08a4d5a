import { render } from '@testing-library/react';
import { expect, it } from 'vitest';
import { QRCode, type QRCodeProps } from './QRCode';

// Modules a side, from the drawing's view box.
const modules = (props: QRCodeProps) => {
  const { container, unmount } = render(<QRCode {...props} />);
  const svg = container.querySelector('svg')!;
  const side = Number(svg.getAttribute('viewBox')!.split(' ')[2]);
  const size = [svg.getAttribute('width'), svg.getAttribute('height')];
  unmount();
  return { side, size };
};

it('draws at the given size; the quiet zone adds four modules a side; a higher level takes more modules', () => {
  const value = 'https://mp.test/scan/scene-0123456789abcdef';
  const plain = modules({ value, size: 208, level: 'L' });
  expect(plain.size).toEqual(['208', '208']);
  expect(modules({ value, size: 208, level: 'L', quietZone: true }).side).toBe(plain.side + 8);
  expect(modules({ value, size: 208, level: 'H' }).side).toBeGreaterThan(plain.side);
  expect(modules({ value, size: 210 }).side).toBe(plain.side);
});
