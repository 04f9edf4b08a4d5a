import { act, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, expect, it, vi } from 'vitest';
import { useAuthStore } from '../session';
import { useChatSessionStore } from '../chat';
import { installFakeBridge, returns } from '../../test/fakeBridge';
import { Sidebar } from './Sidebar';

const auth = useAuthStore.getState();
const sessions = useChatSessionStore.getState();

beforeEach(() => {
  for (const level of ['log', 'warn', 'error'] as const) vi.spyOn(console, level).mockImplementation(() => {});
  vi.stubGlobal('fetch', vi.fn(async () => new Response('{}', { status: 200, headers: { 'Content-Type': 'application/json' } })));
});
afterEach(() => {
  useAuthStore.setState(auth, true);
  useChatSessionStore.setState(sessions, true);
});

it('rows show title, preview and time; the active fresh one reads as a new chat; a click opens it in the chat tab', async () => {
  const today = new Date();
  today.setHours(8, 7);
  const bridge = installFakeBridge({
    list_chat_sessions: returns({
      sessions: [
        { key: 'agent:main:a', derivedTitle: '整理周报', lastMessagePreview: ' 好的 ', updatedAt: today.getTime() },
        { key: 'agent:main:b', label: '新对话', updatedAt: null },
      ],
    }),
  });
  useChatSessionStore.setState({ currentSessionKey: 'agent:main:b', freshSessionKey: 'agent:main:b' });
  const onTab = vi.fn();
  render(<Sidebar activeTab="chat" onTabChange={onTab} />);
  await act(async () => {});
  const row = (key: string) => document.querySelector(`[data-session="${key}"]`)!;
  expect(row('agent:main:a').textContent).toBe('话整理周报08:07好的');
  expect(row('agent:main:b').textContent).toBe('话新对话刚刚继续当前对话');
  expect(row('agent:main:b').getAttribute('aria-current')).toBe('true');
  fireEvent.click(row('agent:main:a'));
  expect(useChatSessionStore.getState().currentSessionKey).toBe('agent:main:a');
  expect(onTab).toHaveBeenCalledWith('chat');
  expect(bridge.commands()).toContain('list_chat_sessions');
});

it('outside the chat tab no row is active, and an unknown user reads as signed out', async () => {
  installFakeBridge({ list_chat_sessions: returns({ sessions: [{ key: 'agent:main:a', label: 'x' }] }) });
  useChatSessionStore.setState({ currentSessionKey: 'agent:main:a' });
  render(<Sidebar activeTab="skills" onTabChange={() => {}} />);
  await act(async () => {});
  expect(document.querySelector('[aria-current="true"]')).toBeNull();
  expect(screen.getByTestId('user-card').textContent).toBe('?未登录用户欢迎使用 Brontal');
  expect(screen.getByTestId('balance').textContent).toBe('--');
});

it.each([
  [true, '正在加载会话列表...'],
  [false, '暂无会话，输入第一条消息后会出现在这里'],
])('an empty list while loading=%s says %j', async (loading, text) => {
  installFakeBridge({ list_chat_sessions: () => new Promise(() => {}) });
  render(<Sidebar activeTab="chat" onTabChange={() => {}} />);
  await act(async () => void useChatSessionStore.setState({ isLoadingSessions: loading, sessions: [] }));
  expect(screen.getByText(text)).toBeTruthy();
});

it.each([
  ['Linux x86_64', 3],
  ['MacIntel', 0],
])('on %s it draws %i window buttons', (platform, count) => {
  vi.spyOn(navigator, 'platform', 'get').mockReturnValue(platform);
  installFakeBridge({ list_chat_sessions: returns({ sessions: [] }) });
  render(<Sidebar activeTab="chat" onTabChange={() => {}} />);
  expect(['关闭', '最小化', '最大化'].filter((t) => screen.queryByTitle(t))).toHaveLength(count);
});

it('the gateway button opens the local gateway page without moving the window', async () => {
  const bridge = installFakeBridge({ list_chat_sessions: returns({ sessions: [] }), open_official_website: returns('http://localhost:18889/?token=t') });
  render(<Sidebar activeTab="chat" onTabChange={() => {}} />);
  const button = screen.getByRole('button', { name: '打开 Brontal 网关' });
  fireEvent.mouseDown(button);
  fireEvent.click(button);
  expect(bridge.calls.filter((c) => c.cmd === 'open_official_website' || c.cmd === 'plugin:window|start_dragging')).toEqual([
    { cmd: 'open_official_website', args: { baseUrl: 'http://localhost:18889' } },
  ]);
});
