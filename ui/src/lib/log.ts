// Console lines of the interface. Values whose key names a token, secret, password or key are
// masked before they reach the console, at any depth.
const SECRET_KEY = /token|secret|password|key/i;
export const MASK = '***';

// A quoted secret member inside a text, such as a body that did not parse.
const SECRET_MEMBER = /("[^"]*(?:token|secret|password|key)[^"]*"\s*:\s*)("(?:[^"\\]|\\.)*"|[^\s,}\]]+)/gi;

export function maskSecrets(value: unknown, seen: WeakSet<object> = new WeakSet()): unknown {
  if (typeof value === 'string') return value.replace(SECRET_MEMBER, `$1"${MASK}"`);
  if (value === null || typeof value !== 'object' || value instanceof Error) return value;
  if (seen.has(value)) return '[circular]';
  seen.add(value);
  if (Array.isArray(value)) return value.map((item) => maskSecrets(item, seen));
  const out: Record<string, unknown> = {};
  for (const [k, v] of Object.entries(value)) {
    out[k] = SECRET_KEY.test(k) && v !== null && v !== undefined && v !== '' ? MASK : maskSecrets(v, seen);
  }
  return out;
}

const masked = (values: unknown[]) => values.map((v) => maskSecrets(v));

export const log = {
  info: (message: string, ...values: unknown[]) => console.log(message, ...masked(values)),
  warn: (message: string, ...values: unknown[]) => console.warn(message, ...masked(values)),
  error: (message: string, ...values: unknown[]) => console.error(message, ...masked(values)),
};
