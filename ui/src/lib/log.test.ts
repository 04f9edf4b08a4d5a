import { describe, expect, it } from 'vitest';
import { MASK, maskSecrets } from './log';

describe('masked console values', () => {
  it('masks every member whose key names a secret, at any depth', () => {
    const value = {
      token: 'abc',
      user: { id: 1, password: 'pw', api_llm_key: 'k', nested: [{ appSecret: 's', keep: 'v' }] },
      sessionKey: 'agent:main:main',
      empty_token: '',
      status: 'confirmed',
    };
    expect(maskSecrets(value)).toEqual({
      token: MASK,
      user: { id: 1, password: MASK, api_llm_key: MASK, nested: [{ appSecret: MASK, keep: 'v' }] },
      sessionKey: MASK,
      empty_token: '',
      status: 'confirmed',
    });
    expect(value.token).toBe('abc');
  });

  it.each([
    ['{"bot_token":"bt-1","ret":0', `{"bot_token":"${MASK}","ret":0`],
    ['{"Api_Key": 12345, "x": 1}', `{"Api_Key": "${MASK}", "x": 1}`],
    ['plain text', 'plain text'],
  ])('masks secret members inside the text %j', (text, expected) => {
    expect(maskSecrets(text)).toBe(expected);
  });

  it('survives a cycle', () => {
    const a: Record<string, unknown> = { secret: 'x' };
    a.self = a;
    expect(maskSecrets(a)).toEqual({ secret: MASK, self: '[circular]' });
  });
});
