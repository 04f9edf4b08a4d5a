import { readdirSync, readFileSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { expect, it } from 'vitest';

// Texts from the gateway, the backend and the user are shown as text, never parsed as markup.
it('no interface source injects raw HTML', () => {
  const offenders: string[] = [];
  const walk = (dir: string) => {
    for (const name of readdirSync(dir)) {
      const path = join(dir, name);
      if (statSync(path).isDirectory()) walk(path);
      else if (/\.tsx?$/.test(name) && !name.includes('.test.')) {
        const text = readFileSync(path, 'utf8');
        if (/dangerouslySetInnerHTML|\.innerHTML\s*=|\.outerHTML\s*=|insertAdjacentHTML|document\.write\(/.test(text)) {
          offenders.push(path);
        }
      }
    }
  };
  walk(__dirname);
  expect(offenders).toEqual([]);
});
