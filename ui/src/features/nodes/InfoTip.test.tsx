import { fireEvent, render, screen } from '@testing-library/react';
import { expect, it } from 'vitest';
import { InfoTip } from './InfoTip';

it.each([
  ['the pointer', (b: HTMLElement) => fireEvent.mouseEnter(b.parentElement!), (b: HTMLElement) => fireEvent.mouseLeave(b.parentElement!)],
  ['the focus', (b: HTMLElement) => fireEvent.focus(b), (b: HTMLElement) => fireEvent.blur(b)],
])('shows its tip while it has %s', (_case, enter, leave) => {
  render(<InfoTip content="只有在线节点会出现" />);
  const button = screen.getByRole('button', { name: '查看提示' });
  expect(screen.queryByRole('tooltip')).toBeNull();
  enter(button);
  expect(screen.getByRole('tooltip').textContent).toBe('只有在线节点会出现');
  expect(button.getAttribute('aria-describedby')).toBe(screen.getByRole('tooltip').id);
  leave(button);
  expect(screen.queryByRole('tooltip')).toBeNull();
});
