import { describe, expect, it } from 'vitest';
import { appConfig, parseDisabledMenus, resolveAppConfig, type BuildValues } from './appConfig';

describe('resolveAppConfig text values', () => {
  // [setting, build key, default]
  const settings: Array<[keyof typeof appConfig, keyof BuildValues, string]> = [
    ['productName', 'VITE_PRODUCT_NAME', 'Kavriel'],
    ['officialWebsiteUrl', 'VITE_OFFICIAL_WEBSITE_URL', 'https://www.brontal.app'],
    ['apiBaseUrl', 'VITE_API_BASE_URL', 'http://localhost:18080/api/v1'],
    ['wsBaseUrl', 'VITE_WS_BASE_URL', 'ws://localhost:18080'],
  ];
  const values: Array<[string, string | undefined, string | null]> = [
    ['build value used', 'X', 'X'],
    ['build value trimmed', '  X \t', 'X'],
    ['blank falls back', '   ', null],
    ['empty falls back', '', null],
    ['missing falls back', undefined, null],
  ];
  const cases = settings.flatMap(([setting, key, fallback]) =>
    values.map(([name, value, expected]) => [`${setting}: ${name}`, key, value, setting, expected ?? fallback] as const),
  );
  it.each(cases)('%s', (_name, key, value, setting, expected) => {
    expect(resolveAppConfig({ [key]: value })[setting]).toBe(expected);
  });

  it('is read-only', () => {
    const c = resolveAppConfig({});
    expect(Object.isFrozen(c)).toBe(true);
    expect(Object.isFrozen(c.disabledMenus)).toBe(true);
  });

  it('is built with the product name and the nodes menu hidden', () => {
    expect(appConfig.productName).toBe('Brontal');
    expect(appConfig.disabledMenus).toEqual(['nodes']);
  });
});

describe('parseDisabledMenus', () => {
  const cases: Array<[string | undefined, string[]]> = [
    ['nodes', ['nodes']],
    ['nodes,', ['nodes']],
    [',nodes,,skills', ['nodes', 'skills']],
    [' nodes', [' nodes']],
    ['nodes ,chat', ['nodes ', 'chat']],
    ['', []],
    ['   ', []],
    [undefined, []],
  ];
  it.each(cases)('%j', (value, expected) => {
    expect(parseDisabledMenus(value)).toEqual(expected);
  });
});
