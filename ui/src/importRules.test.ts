import { existsSync, readdirSync, readFileSync, statSync } from 'node:fs';
import { dirname, join, relative, resolve } from 'node:path';
import { describe, expect, it } from 'vitest';
import { checkImports, type SourceFile } from './test/importRules';

// The layers of ui/src: features over the shared shell/, api/, lib/, components/ and config/.
const SRC = __dirname;

function readSources(dir: string): SourceFile[] {
  const files: SourceFile[] = [];
  for (const name of readdirSync(dir)) {
    const path = join(dir, name);
    if (statSync(path).isDirectory()) files.push(...readSources(path));
    else if (/\.tsx?$/.test(name) && !name.endsWith('.d.ts')) {
      files.push({ path: relative(SRC, path), text: readFileSync(path, 'utf8') });
    }
  }
  return files;
}

// A relative import as the bundler resolves it: the file, its .ts/.tsx, or the folder's index.
function resolveImport(from: string, spec: string): string | null {
  const base = resolve(SRC, dirname(from), spec);
  for (const candidate of [base, `${base}.ts`, `${base}.tsx`, join(base, 'index.ts'), join(base, 'index.tsx')]) {
    if (existsSync(candidate) && statSync(candidate).isFile()) return relative(SRC, candidate);
  }
  return null;
}

describe('import rules of ui/src', () => {
  it('the interface keeps them', () => {
    expect(checkImports(readSources(SRC), resolveImport)).toEqual([]);
  });

  // One small tree per rule, so each rule is seen to refuse what it should. The fixtures' import
  // lines are built at run time, so the scan of the real sources does not take them for imports.
  const from = (clause: string, spec: string) => `${clause} from '${spec}';\n`;
  const bare = (spec: string) => `import '${spec}';\n`;
  const lazy = (spec: string) => `import('${spec}')`;
  const tree = (files: Record<string, string>): SourceFile[] => Object.entries(files).map(([path, text]) => ({ path, text }));
  const resolver = (files: Record<string, string>) => (from: string, spec: string) => {
    const base = join(dirname(from), spec);
    return [base, `${base}.ts`, `${base}.tsx`, join(base, 'index.ts')].find((p) => p in files) ?? null;
  };
  const cases: Array<[string, Record<string, string>, string[]]> = [
    [
      'a feature reaching into another feature',
      {
        'features/a/index.ts': from('export *', './store'),
        'features/a/store.ts': 'export const x = 1;',
        'features/b/Page.tsx': from('import { x }', '../a/store'),
      },
      ['features/b/Page.tsx imports features/a/store.ts: another feature only through its index.ts'],
    ],
    [
      'a feature through the other one’s index',
      {
        'features/a/index.ts': from('export *', './store'),
        'features/a/store.ts': 'export const x = 1;',
        'features/b/Page.tsx': from('import { x }', '../a') + from('import type { Y }', '../a/index'),
      },
      [],
    ],
    [
      'lib reaching up',
      {
        'lib/format.ts': from('import { apiClient }', '../api/ApiClient') + from('import { x }', '../features/a'),
        'api/ApiClient.ts': 'export const apiClient = 1;',
        'features/a/index.ts': 'export const x = 1;',
      },
      [
        'lib/format.ts imports api/ApiClient.ts: lib/ imports neither api/ nor a feature',
        'lib/format.ts imports features/a/index.ts: shared code imports no feature',
      ],
    ],
    [
      'shared code importing a feature',
      {
        'components/Card.tsx': from('export { x }', '../features/a'),
        'features/a/index.ts': 'export const x = 1;',
      },
      ['components/Card.tsx imports features/a/index.ts: shared code imports no feature'],
    ],
    [
      'a circle, through a re-export and a dynamic import',
      {
        'lib/a.ts': from('export *', './b'),
        'lib/b.ts': `const c = () => ${lazy('./c')};`,
        'lib/c.ts': bare('./a'),
      },
      ['import circle: lib/a.ts -> lib/b.ts -> lib/c.ts -> lib/a.ts'],
    ],
    [
      'an import that resolves to nothing',
      { 'lib/a.ts': from('import { gone }', './gone') },
      ["lib/a.ts imports './gone', which is not a file of ui/src"],
    ],
  ];
  it.each(cases)('%s', (_name, files, problems) => {
    expect(checkImports(tree(files), resolver(files))).toEqual(problems);
  });
});
