import { describe, expect, it } from 'vitest';
import { defaults, parseDisabledMenus, resolveAppConfig } from './appConfig';

describe('resolveAppConfig text values', () => {
  const cases: Array<[string, string | undefined, string]> = [
    ['build value used', 'Brontal', 'Brontal'],
    ['build value trimmed', '  Brontal \t', 'Brontal'],
    ['blank falls back', '   ', defaults.productName],
    ['empty falls back', '', defaults.productName],
    ['missing falls back', undefined, defaults.productName],
  ];
  it.each(cases)('%s', (_name, value, expected) => {
    expect(resolveAppConfig({ VITE_PRODUCT_NAME: value }).productName).toBe(expected);
  });

  it('applies the defaults to every text setting', () => {
    const c = resolveAppConfig({ VITE_API_BASE_URL: ' ', VITE_WS_BASE_URL: '' });
    expect(c.apiBaseUrl).toBe('http://localhost:18080/api/v1');
    expect(c.wsBaseUrl).toBe('http://localhost:18080');
    expect(c.officialWebsiteUrl).toBe(defaults.officialWebsiteUrl);
  });

  it('is read-only', () => {
    const c = resolveAppConfig({});
    expect(Object.isFrozen(c)).toBe(true);
    expect(Object.isFrozen(c.disabledMenus)).toBe(true);
  });
});

describe('parseDisabledMenus', () => {
  const cases: Array<[string | undefined, string[]]> = [
    ['nodes', ['nodes']],
    ['nodes,', ['nodes']],
    [',nodes,,skills', ['nodes', 'skills']],
    [' nodes', [' nodes']],
    ['', []],
    ['   ', []],
    [undefined, []],
  ];
  it.each(cases)('%j', (value, expected) => {
    expect(parseDisabledMenus(value)).toEqual(expected);
  });
});
