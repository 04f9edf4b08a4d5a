import { act, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { deferred, installFakeBridge, rejects, returns } from '../../test/fakeBridge';
import { ExecApprovalList } from './ExecApprovalList';
import { useExecApprovalStore, type ExecApprovalRequest } from './execApprovalStore';

const NOW = Date.UTC(2026, 0, 1);
const approval = (id: string, createdAtMs: number, expiresInMs: number, request: ExecApprovalRequest['request'] = {}): ExecApprovalRequest => ({
  id,
  request: { command: `cmd-${id}`, sessionKey: 'agent:main:s1', ...request },
  createdAtMs,
  expiresAtMs: NOW + expiresInMs,
});
const show = (...list: ExecApprovalRequest[]) =>
  act(() => useExecApprovalStore.setState({ pending: Object.fromEntries(list.map((a) => [a.id, a])) }));
const cards = () => screen.queryAllByTestId('approval-card').map((c) => [c.dataset.approvalId, c.dataset.phase]);
const tick = (ms: number) => act(() => vi.advanceTimersByTimeAsync(ms));

beforeEach(() => {
  vi.useFakeTimers({ now: NOW });
  for (const level of ['log', 'error'] as const) vi.spyOn(console, level).mockImplementation(() => {});
});
afterEach(() => act(() => useExecApprovalStore.setState({ pending: {} })));

describe('ExecApprovalList', () => {
  it('draws nothing without requests, and the oldest request first', async () => {
    const view = render(<ExecApprovalList />);
    expect(view.container.innerHTML).toBe('');
    await show(approval('late', 20, 60_000), approval('early', 10, 60_000));
    expect(cards()).toEqual([['early', 'pending'], ['late', 'pending']]);
  });

  it('counts down in whole seconds rounded up', async () => {
    render(<ExecApprovalList />);
    await show(approval('a', 1, 1001));
    const badge = () => screen.getByTestId('approval-countdown').textContent;
    expect(badge()).toBe('2s');
    await tick(300);
    expect(badge()).toBe('1s');
    await tick(900);
    expect(cards()).toEqual([['a', 'expired']]);
    expect(screen.getByText('审批已超时')).toBeTruthy();
    expect(screen.queryByRole('button')).toBeNull();
  });

  it('shows a request already past as "0s", then expired within one tick', async () => {
    render(<ExecApprovalList />);
    await show(approval('a', 1, -5000));
    expect(screen.getByTestId('approval-countdown').textContent).toBe('0s');
    await tick(300);
    expect(cards()).toEqual([['a', 'expired']]);
  });

  it.each([
    [{ command: 'rm -rf /tmp/x', commandPreview: 'rm …' }, 'rm …'],
    [{ command: 'ls -la' }, 'ls -la'],
    [{ command: undefined }, '(unknown)'],
  ])('shows the command %j as %s', async (request, shown) => {
    render(<ExecApprovalList />);
    await show(approval('a', 1, 60_000, request));
    expect(screen.getByText(shown)).toBeTruthy();
  });

  it('shows the buttons in order with their tooltips, and the working directory', async () => {
    render(<ExecApprovalList />);
    await show(approval('a', 1, 60_000, { cwd: '/home/u/work' }));
    expect(screen.getAllByRole('button').map((b) => [b.textContent, b.title])).toEqual([
      ['拒绝', '拒绝执行'],
      ['始终允许', '允许并记住（之后同样命令自动通过）'],
      ['允许执行', '仅本次允许'],
    ]);
    expect(screen.getByText('/home/u/work')).toBeTruthy();
  });
});

describe('answering', () => {
  it('sends one answer at a time, and a failure can be answered again', async () => {
    const first = deferred();
    const bridge = installFakeBridge({ resolve_exec_approval: () => first.promise });
    const resolved = vi.fn();
    render(<ExecApprovalList onResolved={resolved} />);
    await show(approval('a', 1, 60_000));

    fireEvent.click(screen.getByText('拒绝'));
    expect(screen.getAllByRole('button').map((b) => [b.textContent, b.hasAttribute('disabled')])).toEqual([
      ['拒绝中', true], ['始终允许', true], ['允许执行', true],
    ]);
    fireEvent.click(screen.getByText('允许执行'));
    await act(async () => first.reject('Request timeout'));
    expect(screen.getByRole('alert').textContent).toBe('Request timeout');
    expect(screen.getAllByRole('button').every((b) => !b.hasAttribute('disabled'))).toBe(true);
    expect(resolved).not.toHaveBeenCalled();

    bridge.answer('resolve_exec_approval', returns({ ok: true }));
    fireEvent.click(screen.getByText('始终允许'));
    expect(screen.getByText('处理中')).toBeTruthy();
    await act(async () => {});
    expect(cards()).toEqual([]);
    expect(resolved).toHaveBeenCalledWith({ decision: 'allow-always', sessionKey: 'agent:main:s1', command: 'cmd-a' });
    expect(bridge.calls.filter((c) => c.cmd === 'resolve_exec_approval').map((c) => c.args)).toEqual([
      { id: 'a', decision: 'deny' },
      { id: 'a', decision: 'allow-always' },
    ]);
  });

  it.each([[''], [42], [{ code: 'E_GATEWAY' }], [undefined]])('falls back to a fixed text for the failure %j', async (failure) => {
    installFakeBridge({ resolve_exec_approval: rejects(failure) });
    render(<ExecApprovalList />);
    await show(approval('a', 1, 60_000));
    fireEvent.click(screen.getByText('拒绝'));
    await act(async () => {});
    expect(screen.getByRole('alert').textContent).toBe('审批提交失败');
  });

  it('a resolved event removes the card while its answer is in flight', async () => {
    const answer = deferred();
    const bridge = installFakeBridge({ resolve_exec_approval: () => answer.promise });
    render(<ExecApprovalList />);
    const stop = await useExecApprovalStore.getState().startListening();
    await show(approval('a', 1, 60_000));
    fireEvent.click(screen.getByText('允许执行'));
    act(() => bridge.emit('openclaw-gateway-event', { type: 'event', event: 'exec.approval.resolved', payload: { id: 'a', decision: 'allow-once' } }));
    expect(cards()).toEqual([]);
    await act(async () => answer.resolve({ ok: true }));
    expect(cards()).toEqual([]);
    await stop();
  });
});
