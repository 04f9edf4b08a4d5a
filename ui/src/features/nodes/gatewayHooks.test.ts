import { act, renderHook } from '@testing-library/react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { deferred, installFakeBridge, rejects, returns } from '../../test/fakeBridge';
import { useGatewayNodes } from './useGatewayNodes';
import { useGatewayStatus } from './useGatewayStatus';

beforeEach(() => {
  vi.useFakeTimers();
  vi.spyOn(console, 'error').mockImplementation(() => {});
});

const count = (bridge: ReturnType<typeof installFakeBridge>, cmd: string) => bridge.commands().filter((c) => c === cmd).length;

describe('useGatewayStatus', () => {
  it('asks at once and every 3 s while mounted, and stops when unmounted', async () => {
    const bridge = installFakeBridge({ get_openclaw_ws_status: returns({ connected: true, error: null }) });
    const view = renderHook(() => useGatewayStatus());
    await act(() => vi.advanceTimersByTimeAsync(0));
    expect(view.result.current.status).toEqual({ connected: true, error: null });
    await act(() => vi.advanceTimersByTimeAsync(2999));
    expect(count(bridge, 'get_openclaw_ws_status')).toBe(1);
    await act(() => vi.advanceTimersByTimeAsync(1));
    expect(count(bridge, 'get_openclaw_ws_status')).toBe(2);
    view.unmount();
    await vi.advanceTimersByTimeAsync(9000);
    expect(count(bridge, 'get_openclaw_ws_status')).toBe(2);
  });

  it('keeps the same state object for an unchanged answer and reports a failure as text', async () => {
    const bridge = installFakeBridge({ get_openclaw_ws_status: returns({ connected: false }) });
    const view = renderHook(() => useGatewayStatus());
    await act(() => vi.advanceTimersByTimeAsync(0));
    const first = view.result.current.status;
    expect(first).toEqual({ connected: false, error: null });
    await act(() => vi.advanceTimersByTimeAsync(3000));
    expect(view.result.current.status).toBe(first);

    bridge.answer('get_openclaw_ws_status', rejects('OpenClaw connection timeout'));
    await act(() => vi.advanceTimersByTimeAsync(3000));
    expect(view.result.current.status).toEqual({ connected: false, error: 'OpenClaw connection timeout' });
    expect(console.error).toHaveBeenCalledWith('Failed to get OpenClaw status:', 'OpenClaw connection timeout');
  });

  it('polls on whether or not the last answer came', async () => {
    const bridge = installFakeBridge({ get_openclaw_ws_status: () => deferred().promise });
    renderHook(() => useGatewayStatus());
    await act(() => vi.advanceTimersByTimeAsync(6000));
    expect(count(bridge, 'get_openclaw_ws_status')).toBe(3);
  });

  it('reconnect runs the bootstrap and only logs its failure', async () => {
    const bridge = installFakeBridge({ get_openclaw_ws_status: returns({ connected: false }), bootstrap_openclaw: rejects('端口被占用') });
    const view = renderHook(() => useGatewayStatus());
    await act(() => view.result.current.reconnect());
    expect(bridge.commands()).toContain('bootstrap_openclaw');
    expect(console.error).toHaveBeenCalledWith('Failed to reconnect:', '端口被占用');
  });
});

describe('useGatewayNodes', () => {
  const NODES = { ts: 1, nodes: [{ nodeId: 'n1', displayName: 'Mac' }, { nodeId: ' ' }] };

  it('is off in this build: no node request, empty list', async () => {
    const bridge = installFakeBridge({ list_openclaw_nodes: returns(NODES) });
    const view = renderHook(() => useGatewayNodes());
    await act(() => vi.advanceTimersByTimeAsync(20000));
    expect(bridge.calls).toEqual([]);
    expect(view.result.current).toMatchObject({ nodes: [], loading: false, error: null });
    await expect(view.result.current.refresh()).resolves.toEqual([]);
  });

  it('refreshes when mounted, then silently on the interval', async () => {
    const bridge = installFakeBridge({ list_openclaw_nodes: returns(NODES) });
    const view = renderHook(() => useGatewayNodes({ enabled: true, pollIntervalMs: 1000 }));
    expect(view.result.current.loading).toBe(true);
    await act(() => vi.advanceTimersByTimeAsync(0));
    expect(view.result.current).toMatchObject({ nodes: [{ nodeId: 'n1', displayName: 'Mac' }], loading: false, error: null });
    await act(() => vi.advanceTimersByTimeAsync(3000));
    expect(count(bridge, 'list_openclaw_nodes')).toBe(4);
  });

  it('a silent failure keeps nodes and error; a loud one shows the error and clears loading', async () => {
    const bridge = installFakeBridge({ list_openclaw_nodes: returns(NODES) });
    const view = renderHook(() => useGatewayNodes({ enabled: true, pollIntervalMs: 1000 }));
    await act(() => vi.advanceTimersByTimeAsync(0));
    bridge.answer('list_openclaw_nodes', rejects('OpenClaw not connected'));
    await act(() => vi.advanceTimersByTimeAsync(1000));
    expect(view.result.current).toMatchObject({ nodes: [{ nodeId: 'n1' }], error: null, loading: false });

    let got: unknown;
    await act(async () => {
      got = await view.result.current.refresh();
    });
    expect(got).toEqual([]);
    expect(view.result.current).toMatchObject({ nodes: [{ nodeId: 'n1' }], error: 'OpenClaw not connected', loading: false });
  });

  it('empties the list when switched off', async () => {
    installFakeBridge({ list_openclaw_nodes: returns(NODES) });
    const view = renderHook(({ enabled }) => useGatewayNodes({ enabled }), { initialProps: { enabled: true } });
    await act(() => vi.advanceTimersByTimeAsync(0));
    expect(view.result.current.nodes).toHaveLength(1);
    view.rerender({ enabled: false });
    await act(() => vi.advanceTimersByTimeAsync(0));
    expect(view.result.current.nodes).toEqual([]);
  });
});
