import { describe, expect, it } from 'vitest';
import { collapseWhitespace, resolveSessionTitle, sessionPreviewText, truncateTitle, type SessionEntry } from './sessionTitles';

describe('session titles', () => {
  it.each([
    ['  a   b\n\tc  ', 'a b c'],
    ['', ''],
    [undefined, ''],
  ])('collapseWhitespace(%j) is %j', (text, expected) => {
    expect(collapseWhitespace(text)).toBe(expected);
  });

  it.each([
    ['一二三四五六七八九十一二三四五六七八九十', 18, '一二三四五六七八九十一二三四五六七八...'],
    ['exactly eighteen!!', 18, 'exactly eighteen!!'],
    ['  short  ', 18, 'short'],
    ['abcdef', 3, 'abc...'],
    ['', 18, ''],
  ])('truncateTitle(%j, %d)', (text, max, expected) => {
    expect(truncateTitle(text, max)).toBe(expected);
  });

  const row = (extra: Partial<SessionEntry>): SessionEntry => ({ key: 'k1', ...extra });
  // [name, entry, stored titles, expected]
  const cases: Array<[string, SessionEntry, Record<string, string>, string]> = [
    ['stored title first', row({ derivedTitle: 'derived', label: 'label' }), { k1: '  我的  标题 ' }, '我的 标题'],
    ['derived title next', row({ derivedTitle: ' derived ', displayName: 'shown' }), {}, 'derived'],
    ['display name next', row({ derivedTitle: '   ', displayName: 'shown' }), {}, 'shown'],
    ['label last', row({ label: ' lab ' }), {}, 'lab'],
    ['the default label is no name', row({ label: '新对话' }), {}, '未命名对话'],
    ['nothing at all', row({}), {}, '未命名对话'],
    ['non-text values are skipped', row({ derivedTitle: 7 as unknown as string, label: 'ok' }), {}, 'ok'],
    ['long titles are truncated', row({ derivedTitle: 'x'.repeat(20) }), {}, 'x'.repeat(18) + '...'],
  ];
  it.each(cases)('resolveSessionTitle: %s', (_name, entry, titles, expected) => {
    expect(resolveSessionTitle(entry, titles)).toBe(expected);
  });

  it.each([
    [row({ lastMessagePreview: '  hi  ' }), 'hi'],
    [row({ lastMessagePreview: '   ' }), '点击恢复该对话上下文'],
    [row({}), '点击恢复该对话上下文'],
  ])('sessionPreviewText %#', (entry, expected) => {
    expect(sessionPreviewText(entry)).toBe(expected);
  });
});
