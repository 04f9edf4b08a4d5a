import { beforeEach, describe, expect, it, vi } from 'vitest';
import { render } from '@testing-library/react';
import { ExecApprovalListener } from './ExecApprovalListener';
import { installFakeBridge, rejects, returns } from '../../test/fakeBridge';
import { createExecApprovalStore, useExecApprovalStore } from './execApprovalStore';

const requested = (id: unknown, command = 'ls') => ({
  type: 'event',
  event: 'exec.approval.requested',
  payload: { id, request: { command, commandPreview: command, cwd: '/w', sessionKey: 'agent:main:main' }, createdAtMs: 1, expiresAtMs: 2 },
});
const resolved = (id: unknown) => ({ type: 'event', event: 'exec.approval.resolved', payload: { id, decision: 'deny' } });

beforeEach(() => {
  for (const level of ['log', 'error'] as const) vi.spyOn(console, level).mockImplementation(() => {});
});

describe('approval events', () => {
  // [name, frames, pending ids with their command, map left as it was]
  const cases: Array<[string, unknown[], Record<string, string>, boolean]> = [
    ['a request is kept under its id', [requested('a1')], { a1: 'ls' }, false],
    ['a second request with the same id replaces the first', [requested('a1'), requested('a1', 'rm -rf /tmp/x')], { a1: 'rm -rf /tmp/x' }, false],
    ['a resolved event removes it', [requested('a1'), requested('a2'), resolved('a1')], { a2: 'ls' }, false],
    ['a payload without id changes nothing', [requested(undefined), { type: 'event', event: 'exec.approval.requested', payload: {} }], {}, true],
    ['other events are ignored', [{ type: 'event', event: 'chat', payload: { id: 'c' } }, { type: 'event', event: 'tick' }, null], {}, true],
  ];
  it.each(cases)('%s', async (_name, frames, expected, untouched) => {
    const bridge = installFakeBridge();
    const store = createExecApprovalStore();
    const stop = await store.getState().startListening();
    const before = store.getState().pending;
    for (const frame of frames) bridge.emit('openclaw-gateway-event', frame);
    const pending = store.getState().pending;
    expect(Object.fromEntries(Object.entries(pending).map(([id, a]) => [id, a.request.command]))).toEqual(expected);
    expect(pending === before).toBe(untouched);
    await stop();
  });

  it('keeps the approval exactly as the gateway sent it', async () => {
    const bridge = installFakeBridge();
    const store = createExecApprovalStore();
    await store.getState().startListening();
    const frame = requested('a1');
    bridge.emit('openclaw-gateway-event', frame);
    expect(store.getState().pending.a1).toEqual(frame.payload);
  });
});

describe('resolve', () => {
  it('removes the approval once the gateway accepted the decision', async () => {
    const bridge = installFakeBridge({ resolve_exec_approval: returns({ ok: true }) });
    const store = createExecApprovalStore();
    store.setState({ pending: { a1: requested('a1').payload as never, a2: requested('a2').payload as never } });
    await store.getState().resolve('a1', 'allow-once');
    expect(bridge.calls).toEqual([{ cmd: 'resolve_exec_approval', args: { id: 'a1', decision: 'allow-once' } }]);
    expect(Object.keys(store.getState().pending)).toEqual(['a2']);
    expect(console.log).toHaveBeenCalledWith('[approval] resolve success:', 'a1', 'allow-once', { ok: true });
  });

  it('throws a text failure as an error and keeps the approval', async () => {
    installFakeBridge({ resolve_exec_approval: rejects('unknown or expired approval id') });
    const store = createExecApprovalStore();
    store.setState({ pending: { a1: requested('a1').payload as never } });
    const error = await store.getState().resolve('a1', 'deny').catch((e: unknown) => e);
    expect(error).toBeInstanceOf(Error);
    expect((error as Error).message).toBe('unknown or expired approval id');
    expect(Object.keys(store.getState().pending)).toEqual(['a1']);
    expect(vi.mocked(console.error).mock.calls[0][0]).toBe('[approval] resolve FAILED:');
  });
});

describe('ExecApprovalListener', () => {
  it('subscribes while mounted and unsubscribes when unmounted', async () => {
    const bridge = installFakeBridge();
    const view = render(<ExecApprovalListener />);
    expect(view.container.innerHTML).toBe('');
    await vi.waitFor(() => expect(bridge.listenerCount('openclaw-gateway-event')).toBe(1));
    bridge.emit('openclaw-gateway-event', requested('m1'));
    expect(Object.keys(useExecApprovalStore.getState().pending)).toEqual(['m1']);
    view.unmount();
    await vi.waitFor(() => expect(bridge.listenerCount('openclaw-gateway-event')).toBe(0));
  });
});
