import { describe, expect, it } from 'vitest';
import { formatQuota, formatSessionTime, maskPhone } from './display';
import { isDragPress } from './windowDrag';

it.each([
  ['13800138000', '138****8000'],
  ['+86 13800138000', '+86 138****8000'],
  ['1380013800012', '138****800012'],
  ['1380013', '1380013'],
  ['abc', 'abc'],
])('phone %j shows as %j', (phone, shown) => {
  expect(maskPhone(phone)).toBe(shown);
});

it.each([
  [12.5, '¥12.50'],
  [0, '¥0.00'],
  ['3.456', '¥3.46'],
  [undefined, '--'],
  [null, '--'],
  ['lots', '--'],
])('quota %j shows as %j', (quota, shown) => {
  expect(formatQuota(quota)).toBe(shown);
});

describe('session times', () => {
  const now = new Date(2026, 11, 26, 15, 30);
  it.each([
    ['no time', null, '刚刚'],
    ['not a number', 'today', '刚刚'],
    ['earlier today', new Date(2026, 11, 26, 9, 5).getTime(), '09:05'],
    ['just after midnight', new Date(2026, 11, 26, 0, 0).getTime(), '00:00'],
    ['yesterday', new Date(2026, 11, 25, 23, 59).getTime(), new Date(2026, 11, 25).toLocaleDateString('zh-CN', { month: 'numeric', day: 'numeric' })],
    ['last year, same day', new Date(2025, 11, 26, 9, 5).getTime(), new Date(2025, 11, 26).toLocaleDateString('zh-CN', { month: 'numeric', day: 'numeric' })],
  ])('%s', (_name, at, shown) => {
    expect(formatSessionTime(at, now)).toBe(shown);
  });
  it('an earlier day is written with its month and day', () => {
    expect(formatSessionTime(new Date(2026, 2, 7).getTime(), now)).toMatch(/^3\D+7\D*$/);
  });
});

describe('window drag presses', () => {
  document.body.innerHTML = `
    <div id="bg"><span id="text">t</span>
      <button id="btn"><span id="inner">x</span></button><a id="link" href="#">l</a><input id="input" />
      <textarea id="ta"></textarea><select id="sel"></select><label id="label">L</label>
      <details><summary id="summary">s</summary></details><div role="button" id="rb"></div><div role="link" id="rl"></div>
      <div contenteditable="true" id="ce"></div><div data-no-window-drag><p id="marked">m</p></div>
    </div>`;
  const el = (id: string) => document.getElementById(id);
  it.each(['btn', 'inner', 'link', 'input', 'ta', 'sel', 'label', 'summary', 'rb', 'rl', 'ce', 'marked'])('a press on #%s never drags', (id) => {
    expect(isDragPress(0, el(id))).toBe(false);
  });
  it.each([
    ['the background', 'bg', 0, true],
    ['plain text', 'text', 0, true],
    ['a right press on the background', 'bg', 2, false],
  ])('%s', (_name, id, button, drags) => {
    expect(isDragPress(button, el(id))).toBe(drags);
  });
});
