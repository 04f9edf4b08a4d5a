// The import rules of ui/src, checked by importRules.test.ts over the real sources:
// - a feature (features/<name>/) imports another feature only through that feature's index.ts;
// - shared code (shell/, api/, lib/, components/, config/) imports no feature, and lib/ no api/;
// - no import circle anywhere.

export interface SourceFile {
  path: string; // relative to ui/src, with forward slashes
  text: string;
}

// A relative import's file relative to ui/src, or null when there is none.
export type Resolve = (from: string, spec: string) => string | null;

const SHARED = new Set(['shell', 'api', 'lib', 'components', 'config']);

const IMPORTS = [
  /\b(?:import|export)\s+(?:type\s+)?[^;'"`]*?\bfrom\s*['"]([^'"]+)['"]/g,
  /\bimport\s*['"]([^'"]+)['"]/g,
  /\bimport\(\s*['"]([^'"]+)['"]\s*\)/g,
];

export function importSpecifiers(text: string): string[] {
  const specs: string[] = [];
  for (const pattern of IMPORTS) for (const m of text.matchAll(pattern)) specs.push(m[1]);
  return specs;
}

const feature = (path: string): string | null => {
  const parts = path.split('/');
  return parts[0] === 'features' && parts.length > 2 ? parts[1] : null;
};
const isFeatureIndex = (path: string) => /^features\/[^/]+\/index\.tsx?$/.test(path);
const isSource = (path: string) => /\.tsx?$/.test(path) && !path.startsWith('..');

function ruleProblems(from: string, to: string): string[] {
  const top = from.split('/')[0];
  const target = feature(to);
  const problems: string[] = [];
  if (target !== null) {
    const own = feature(from);
    if (own !== null && own !== target && !isFeatureIndex(to)) {
      problems.push(`${from} imports ${to}: another feature only through its index.ts`);
    }
    if (SHARED.has(top)) problems.push(`${from} imports ${to}: shared code imports no feature`);
  }
  if (top === 'lib' && to.startsWith('api/')) problems.push(`${from} imports ${to}: lib/ imports neither api/ nor a feature`);
  return problems;
}

// Each circle once, as a path from its smallest file back to it.
function circles(graph: Map<string, Set<string>>): string[] {
  const found = new Set<string>();
  const nodes = [...graph.keys()].sort();
  for (const start of nodes) {
    // The shortest way back to `start`, through files that sort after it (so each circle is
    // found from its smallest file only).
    const previous = new Map<string, string>();
    const queue = [start];
    let closing: string | null = null;
    while (queue.length > 0 && closing === null) {
      const at = queue.shift()!;
      for (const next of [...(graph.get(at) ?? [])].sort()) {
        if (next === start) {
          closing = at;
          break;
        }
        if (next < start || previous.has(next)) continue;
        previous.set(next, at);
        queue.push(next);
      }
    }
    if (closing === null) continue;
    const path = [start];
    for (let at: string = closing; at !== start; at = previous.get(at)!) path.splice(1, 0, at);
    found.add([...path, start].join(' -> '));
  }
  return [...found];
}

export function checkImports(files: readonly SourceFile[], resolve: Resolve): string[] {
  const problems: string[] = [];
  const graph = new Map<string, Set<string>>();
  for (const file of files) {
    const edges = new Set<string>();
    graph.set(file.path, edges);
    for (const spec of importSpecifiers(file.text)) {
      if (!spec.startsWith('.')) continue;
      const to = resolve(file.path, spec.replace(/\?.*$/, '')); // a bundler query such as ?raw
      if (to === null) {
        problems.push(`${file.path} imports '${spec}', which is not a file of ui/src`);
        continue;
      }
      if (!isSource(to)) continue;
      edges.add(to);
      problems.push(...ruleProblems(file.path, to));
    }
  }
  for (const circle of circles(graph)) problems.push(`import circle: ${circle}`);
  return problems;
}
