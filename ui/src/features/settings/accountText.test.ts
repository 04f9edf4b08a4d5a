import { expect, it } from 'vitest';
import { accountPhoneText } from './accountText';

it.each([
  ['13800138000', '138****8000'],
  ['+86 13800138000', '+86 138****8000'],
  ['1380013800', '1380013800'],
  ['', '未绑定'],
  [undefined, '未绑定'],
  [13800138000, '未绑定'],
])('the phone %j reads %j', (phone, shown) => {
  expect(accountPhoneText(phone)).toBe(shown);
});
