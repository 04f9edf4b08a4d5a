import { render } from '@testing-library/react';
import { expect, it } from 'vitest';
import { QRCode } from './QRCode';

// The code's own modules, and four more on each side with the quiet zone.
const modules = (svg: SVGElement) => Number(svg.getAttribute('viewBox')!.split(' ')[2]);

it('draws at the size asked, with the quiet zone only on request', () => {
  const bare = render(<QRCode value="standin-pay:T00000001" size={240} />).getByTestId('qr-code');
  const framed = render(<QRCode value="standin-pay:T00000001" size={240} quietZone />).getAllByTestId('qr-code')[1];
  expect([bare.getAttribute('width'), bare.getAttribute('height')]).toEqual(['240', '240']);
  expect(modules(framed as unknown as SVGElement) - modules(bare as unknown as SVGElement)).toBe(8);
});

it('a higher error-correction level needs more modules for the same text', () => {
  const text = 'https://pay.example.com/order/T00000001?sign=abcdef0123456789';
  const low = render(<QRCode value={text} size={100} level="L" />).getByTestId('qr-code');
  const high = render(<QRCode value={text} size={100} level="H" />).getAllByTestId('qr-code')[1];
  expect(modules(high as unknown as SVGElement)).toBeGreaterThan(modules(low as unknown as SVGElement));
});
