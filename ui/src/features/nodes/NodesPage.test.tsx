import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { ApiError, apiClient } from '../../api/ApiClient';
import { installFakeBridge, rejects, returns, type FakeBridge, type ScriptedAnswer } from '../../test/fakeBridge';
import { useAuthStore } from '../session';
import { NodesPage } from './NodesPage';

const DEVICE = { id: 7, device_name: 'Brontal-Mac', wechat_bind: false, ws_connected: true };
const NODES = {
  ts: 1,
  nodes: [
    { nodeId: 'id-worker', displayName: '工位 Mac', platform: 'darwin', connected: true, paired: true, commands: ['a', 'b', 'c', 'd', 'e'], caps: ['exec'] },
    { nodeId: 'id-bare', connected: false },
  ],
};

let bridge: FakeBridge;

function setUp(connected = true, nodes: ScriptedAnswer = returns(NODES)) {
  useAuthStore.setState({ currentDevice: { ...DEVICE }, user: { id: 1, phone: '13800138000', quota: 1 }, isAuthenticated: true, token: 't' });
  bridge = installFakeBridge({
    get_openclaw_ws_status: returns({ connected, error: null }),
    list_openclaw_nodes: nodes,
  });
}

const flush = () => act(async () => {});
const pass = (ms: number) => act(() => vi.advanceTimersByTimeAsync(ms));
const count = (cmd: string) => bridge.commands().filter((c) => c === cmd).length;

beforeEach(() => {
  vi.useFakeTimers();
  for (const level of ['log', 'warn', 'error'] as const) vi.spyOn(console, level).mockImplementation(() => {});
});

describe('the node list', () => {
  it('shows the figures and one card per node', async () => {
    setUp();
    render(<NodesPage />);
    await pass(0);
    await flush();
    expect(screen.getByText('在线 1 / 已登记 1 / 命令 5')).toBeTruthy();
    expect(screen.getByTestId('gateway-chip').textContent).toBe('网关在线');
    const [worker, bare] = screen.getAllByRole('article');
    expect(within(worker).getByTestId('node-mention').textContent).toBe('@【工位 Mac】');
    expect(within(worker).getByText('+1')).toBeTruthy();
    expect(within(worker).queryByText('e')).toBeNull();
    expect(within(bare).getByTestId('node-name').textContent).toBe('id-bare');
    expect(within(bare).getByTestId('node-mention').textContent).toBe('@【id-bare】');
    expect(within(bare).getByText('未上报命令')).toBeTruthy();
    expect(within(bare).getByText('未上报能力')).toBeTruthy();
    expect(within(bare).queryByText('在线')).toBeNull();
    expect(screen.getAllByText('bridge_device_id: 7')).toHaveLength(2);
  });

  it('polls every 5 s while the gateway is connected', async () => {
    setUp();
    render(<NodesPage />);
    await pass(0);
    const first = count('list_openclaw_nodes');
    await pass(5000);
    expect(count('list_openclaw_nodes')).toBe(first + 1);
  });

  it('with the gateway disconnected: no list, no request, the note, "刷新节点" disabled', async () => {
    setUp(false);
    render(<NodesPage />);
    await pass(6000);
    expect(count('list_openclaw_nodes')).toBe(0);
    expect(screen.getByText('本地 OpenClaw 当前未连接，暂时无法读取节点列表。')).toBeTruthy();
    expect((screen.getByText('刷新节点') as HTMLButtonElement).disabled).toBe(true);
    expect(screen.getByTestId('gateway-chip').textContent).toBe('网关离线');
    expect(screen.getByText('还没有节点接入。远端 worker 首次连上后，这里会出现节点卡片。')).toBeTruthy();
  });

  it('a failed manual load shows its text; the silent polls do not', async () => {
    setUp(true, rejects('OpenClaw not connected'));
    render(<NodesPage />);
    await pass(0);
    await flush();
    expect(screen.getByRole('alert').textContent).toBe('读取节点列表失败：OpenClaw not connected');
    bridge.answer('list_openclaw_nodes', returns(NODES));
    await pass(5000);
    expect(screen.queryByRole('alert')).toBeNull();
  });
});

describe('the worker secret', () => {
  const REPLY = { id: 3, secret: 'wks_once', bridge_device_id: 7 };

  async function create(hours: string, label = '') {
    render(<NodesPage />);
    await pass(0);
    fireEvent.change(document.querySelector('input[name=worker-label]')!, { target: { value: label } });
    fireEvent.change(document.querySelector('input[name=worker-hours]')!, { target: { value: hours } });
    fireEvent.click(screen.getByText('生成 Worker Secret'));
    await flush();
  }

  it.each([
    ['72', '深圳工位', { label: '深圳工位', hours: 72 }],
    ['0', '  ', { label: '  ', hours: 0 }],
    ['  ', '', { label: '', hours: undefined }],
  ])('hours %j and label %j are sent so', async (hours, label, options) => {
    setUp();
    const made = vi.spyOn(apiClient, 'createWorkerConnectToken').mockResolvedValue(REPLY);
    await create(hours, label);
    expect(made).toHaveBeenCalledWith(7, options);
  });

  it.each(['1.5', '-1'])('hours %j are refused before any request', async (hours) => {
    setUp();
    const made = vi.spyOn(apiClient, 'createWorkerConnectToken');
    await create(hours);
    expect(screen.getByTestId('worker-secret-error').textContent).toBe('有效期小时数必须是大于等于 0 的整数');
    expect(made).not.toHaveBeenCalled();
  });

  it('shows the secret once, with "never" without an expiry, and keeps it nowhere', async () => {
    setUp();
    vi.spyOn(apiClient, 'createWorkerConnectToken').mockResolvedValue(REPLY);
    const writes = vi.spyOn(Storage.prototype, 'setItem');
    const view = render(<NodesPage />);
    await pass(0);
    fireEvent.click(screen.getByText('生成 Worker Secret'));
    await flush();
    const result = screen.getByTestId('worker-secret-result');
    expect(within(result).getByTestId('worker-secret-value').textContent).toBe('wks_once');
    expect(result.textContent).toContain('token_id: 3');
    expect(result.textContent).toContain('expires_at: never');
    expect(JSON.stringify(writes.mock.calls)).not.toContain('wks_once');
    const logged = JSON.stringify([console.log, console.warn, console.error].flatMap((f) => vi.mocked(f).mock.calls));
    expect(logged).not.toContain('wks_once');
    view.unmount();
    render(<NodesPage />);
    await pass(0);
    expect(screen.queryByTestId('worker-secret-value')).toBeNull();
  });

  it.each([
    ['the backend\'s message', new ApiError('bridge_device_id 无效', 400, { error: 'bridge_device_id 无效' }), 'bridge_device_id 无效'],
    ['no message', new Error(''), '生成连接密钥失败'],
  ])('a failure shows %s', async (_case, failure, text) => {
    setUp();
    vi.spyOn(apiClient, 'createWorkerConnectToken').mockRejectedValue(failure);
    await create('');
    expect(screen.getByTestId('worker-secret-error').textContent).toBe(text);
  });

  it('copies the secret; a refused clipboard says so', async () => {
    setUp();
    vi.spyOn(apiClient, 'createWorkerConnectToken').mockResolvedValue(REPLY);
    const writeText = vi.fn(async (_text: string) => {});
    vi.stubGlobal('navigator', { ...navigator, clipboard: { writeText } });
    await create('');
    fireEvent.click(screen.getByText('复制 Secret'));
    await flush();
    expect(writeText).toHaveBeenCalledWith('wks_once');
    expect(screen.getByText('已复制')).toBeTruthy();
    writeText.mockRejectedValueOnce(new Error('denied'));
    fireEvent.click(screen.getByText('复制 Secret'));
    await flush();
    expect(screen.getByText('复制失败')).toBeTruthy();
    expect(console.warn).toHaveBeenCalledWith('[Nodes] Failed to copy worker connect secret:', 'denied');
  });

  it('without a current device the button is disabled', async () => {
    setUp();
    useAuthStore.setState({ currentDevice: null });
    render(<NodesPage />);
    await pass(0);
    expect((screen.getByText('生成 Worker Secret') as HTMLButtonElement).disabled).toBe(true);
    expect(screen.getAllByText('未就绪').length).toBeGreaterThan(0);
  });
});
