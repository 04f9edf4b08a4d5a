import { describe, expect, it } from 'vitest';
import type { BootstrapProgress } from '../../shell';
import { breakAfterSeparators, retryOffer, startupErrorBox, upsertStep } from './startup';

const step = (name: string, status: BootstrapProgress['status'], message = name): BootstrapProgress => ({ step: name, message, status });
const PORT = '18889 端口已被其他进程占用，当前不会自动关闭未知进程，请先手动关闭后再启动';
const LOG = '/home/u/.brontal/logs/brontal-2026-12-26-001.log';

describe('start-up error box', () => {
  // [case, phase, error text, rows, expected box]
  const cases: Array<[string, 'running' | 'failed', string, BootstrapProgress[], string | null]> = [
    ['the native text with its log location shows the path', 'failed', `${PORT}。brontal 日志：${LOG}`, [step('start-process', 'failed', PORT)], `日志：${LOG}`],
    ['the part after the last marker', 'failed', `a 日志：x。b 日志： ${LOG} `, [step('s', 'failed', 'a')], `日志：${LOG}`],
    ['a marker with nothing after it is no path', 'failed', 'boom 日志：  ', [step('s', 'failed', 'x')], '启动失败：boom 日志：'],
    ['a text equal to the failed row shows no box', 'failed', 'OpenClaw 网关启动超时', [step('wait-ready', 'failed', 'OpenClaw 网关启动超时')], null],
    ['the last failed row is compared', 'failed', 'b', [step('x', 'failed', 'a'), step('y', 'failed', 'b')], null],
    ['"Error:" in front does not count', 'failed', 'Error:  OpenClaw 网关启动超时', [step('wait-ready', 'failed', 'OpenClaw 网关启动超时')], null],
    ['a failure before any row', 'failed', 'listen refused', [], '启动失败：listen refused'],
    ['an empty failure before any row', 'failed', '', [], '启动失败：未知错误'],
    ['an empty failure after a failed row', 'failed', '', [step('s', 'failed', 'x')], null],
    ['a text other than the failed row', 'failed', 'other', [step('s', 'failed', 'x')], '启动失败：other'],
    ['nothing while running', 'running', 'x 日志：y', [], null],
  ];
  it.each(cases)('%s', (_name, phase, text, rows, expected) => {
    expect(startupErrorBox(phase, text, rows)).toBe(expected);
  });
});

describe('retry offer', () => {
  it.each([
    [`${PORT}。brontal 日志：${LOG}`, 'force-kill'],
    [`Error: ${PORT}`, 'force-kill'],
    ['未找到占用 18889 端口的监听进程', 'restart'],
    ['已尝试强制关闭进程 [12]，但 18889 端口仍被占用', 'restart'],
    ['', 'restart'],
  ])('%j offers %s', (text, offer) => {
    expect(retryOffer(text)).toBe(offer);
  });
});

it('a second report of a step replaces its row in place', () => {
  let rows: BootstrapProgress[] = [];
  for (const p of [step('a', 'running'), step('b', 'running'), step('a', 'done', 'A ok'), step('c', 'running')]) rows = upsertStep(rows, p);
  expect(rows).toEqual([step('a', 'done', 'A ok'), step('b', 'running'), step('c', 'running')]);
});

describe('wrapping the error box', () => {
  it.each([
    [`日志：${LOG}`, ['日志：/', 'home/', 'u/', '.brontal/', 'logs/', 'brontal-2026-12-26-001.log']],
    ['启动失败：C:\\Users\\u\\b.log', ['启动失败：C:\\', 'Users\\', 'u\\', 'b.log']],
    ['启动失败：未知错误', ['启动失败：未知错误']],
    ['a//b/', ['a/', '/', 'b/']],
    ['', []],
  ])('%j breaks only after its separators', (text, pieces) => {
    expect(breakAfterSeparators(text)).toEqual(pieces);
    expect(breakAfterSeparators(text).join('')).toBe(text);
  });
});
