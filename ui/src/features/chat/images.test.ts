import { describe, expect, it } from 'vitest';
import { IMAGE_SIZE_LIMIT, imageRejection, toAttachment } from './images';

describe('image acceptance', () => {
  it.each([
    ['a BMP', { type: 'image/bmp', size: 10, name: 'a.bmp' }, 'Unsupported file type: image/bmp'],
    ['a 6 MB GIF', { type: 'image/gif', size: 6_000_000, name: 'big.gif' }, 'File too large: big.gif (5.7MB, max 5MB)'],
    ['one byte over', { type: 'image/png', size: IMAGE_SIZE_LIMIT + 1, name: 'a.png' }, 'File too large: a.png (5.0MB, max 5MB)'],
    ['exactly 5,242,880 bytes', { type: 'image/webp', size: 5_242_880, name: 'a.webp' }, null],
    ['a JPEG', { type: 'image/jpeg', size: 1, name: 'a.jpg' }, null],
    ['no type', { type: '', size: 1, name: 'a' }, 'Unsupported file type: '],
  ])('%s', (_name, file, rejection) => {
    expect(imageRejection(file)).toBe(rejection);
  });

  it('sends the data without its data-URL prefix', () => {
    const image = { id: '1', file: new File([], 'a.png'), dataUrl: 'data:image/png;base64,iVBORw0K', mimeType: 'image/png', fileName: 'a.png' };
    expect(toAttachment(image)).toEqual({ type: 'image', mimeType: 'image/png', fileName: 'a.png', content: 'iVBORw0K' });
  });
});
