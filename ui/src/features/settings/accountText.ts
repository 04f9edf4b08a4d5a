import { maskPhone } from '../../lib/display';

// The account card's phone: masked, or "未绑定" without one.
export const accountPhoneText = (phone: unknown): string =>
  typeof phone === 'string' && phone !== '' ? maskPhone(phone) : '未绑定';
