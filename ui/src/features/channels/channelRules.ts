// What the channel list and the binding panels read off the backend's and the native side's
// replies, and the texts they build from them.
import type { DeviceRecord, WechatBindStatusReply, WechatLoginQRCodeReply, WechatLoginStatusReply } from '../../api/ApiClient';
import type { FeishuConfig, WeixinAccountPayload, WeixinQRCodeReply, WeixinQRCodeStatusReply } from '../../shell';

export type ChannelId = 'wechat' | 'weixin' | 'feishu' | 'siri';

export interface Channel {
  id: ChannelId;
  name: string;
  icon: string;
  description: string;
}

export const CHANNELS: readonly Channel[] = [
  { id: 'wechat', name: '公众号控制', icon: '公', description: '通过微信公众号远程发送控制指令' },
  { id: 'weixin', name: '微信控制', icon: '微', description: '通过微信扫码绑定远程发送控制指令' },
  { id: 'feishu', name: '飞书控制', icon: '飞', description: '通过飞书消息接入远程控制流程' },
  { id: 'siri', name: 'Siri 控制', icon: 'S', description: '通过 Siri 快捷指令触发本地自动化' },
];

export const CHANNEL_TAGS = ['实时消息', '远程执行', '状态回传'] as const;

const KEY_MASK = '****';

// The list card keeps 8 + 4 characters; a key that short would be shown whole, so it is not shown.
export function cardSiriKey(key: string): string {
  return key.length > 12 ? `${key.slice(0, 8)}${KEY_MASK}${key.slice(-4)}` : KEY_MASK;
}

// The panel keeps 6 + 4 characters of a longer key; a short one would be shown whole.
export function panelSiriKey(key: string | null | undefined): string {
  if (!key) return '未绑定';
  return key.length > 10 ? `${key.slice(0, 6)}${KEY_MASK}${key.slice(-4)}` : KEY_MASK;
}

export const siriKeyOf = (device: DeviceRecord | null | undefined): string =>
  typeof device?.siri_key === 'string' ? device.siri_key : '';

export const isFeishuBound = (config: FeishuConfig | null | undefined): boolean =>
  config !== null &&
  typeof config === 'object' &&
  config.enabled === true &&
  typeof config.appId === 'string' &&
  config.appId !== '';

// The list also takes the flag from inside `data`; the panel reads only the top level.
export function listIsBound(reply: WechatBindStatusReply | null | undefined): boolean {
  if (typeof reply?.is_bound === 'boolean') return reply.is_bound;
  if (typeof reply?.data?.is_bound === 'boolean') return reply.data.is_bound;
  return false;
}

export interface BindStatus {
  is_bound: boolean;
  public_name?: string;
  nickname?: string;
  openid?: string;
  avatar_url?: string;
}

export function panelBindStatus(reply: WechatBindStatusReply | null | undefined): BindStatus {
  const r = (reply ?? {}) as Record<string, unknown>;
  const text = (v: unknown) => (typeof v === 'string' ? v : undefined);
  return {
    is_bound: Boolean(r.is_bound),
    public_name: text(r.public_name),
    nickname: text(r.nickname),
    openid: text(r.openid),
    avatar_url: text(r.avatar_url),
  };
}

export const DEFAULT_PUBLIC_NAME = '卡维助理';
export const publicNameOf = (status: BindStatus | null): string => status?.public_name || DEFAULT_PUBLIC_NAME;

export type PublicAccountQRCode = NonNullable<WechatLoginQRCodeReply['data']>;

// How long a public-account code lives; none when the backend gives no positive time.
export function expiryMs(code: PublicAccountQRCode): number | null {
  const seconds = code.expire_seconds;
  return typeof seconds === 'number' && Number.isFinite(seconds) && seconds > 0 ? seconds * 1000 : null;
}

export function loginOf(reply: WechatLoginStatusReply | null | undefined) {
  const data = reply?.success ? reply.data : undefined;
  if (!data || data.status !== 1 || !data.token || !data.user) return null;
  return { token: data.token, user: data.user };
}

export interface WeixinQRCode {
  qrcode: string;
  qrcode_img_content: string;
  qrcode_img_base64?: string;
  ret: number;
}

export function acceptWeixinQRCode(reply: WeixinQRCodeReply | null | undefined): WeixinQRCode | null {
  if (!reply || reply.ret !== 0 || !reply.qrcode || !reply.qrcode_img_content) return null;
  return {
    qrcode: reply.qrcode,
    qrcode_img_content: reply.qrcode_img_content,
    qrcode_img_base64: typeof reply.qrcode_img_base64 === 'string' ? reply.qrcode_img_base64 : undefined,
    ret: reply.ret,
  };
}

const ACCOUNT_KEYS = ['baseurl', 'bot_token', 'ilink_bot_id', 'ilink_user_id'] as const;

// The account to save, once the sign-in is confirmed: the reply's own values, none made up, so
// the native side refuses a reply that lacks one instead of storing an empty token.
export function confirmedAccount(reply: WeixinQRCodeStatusReply | null | undefined): WeixinAccountPayload | null {
  if (!reply || reply.ret !== 0 || reply.status !== 'confirmed') return null;
  const account: WeixinAccountPayload = {};
  for (const key of ACCOUNT_KEYS) if (reply[key] !== undefined) account[key] = reply[key];
  return account;
}

export const STATUS_RETRY_PREFIX = '扫码状态检查失败，正在自动重试';

// A failed status check shows itself unless another kind of error is already on show.
export const statusFailureError = (current: string, failure: string): string =>
  current && !current.startsWith(STATUS_RETRY_PREFIX) ? current : `${STATUS_RETRY_PREFIX}：${failure}`;

// A successful check takes its own failure text away and leaves any other.
export const afterStatusSuccess = (current: string): string => (current.startsWith(STATUS_RETRY_PREFIX) ? '' : current);

// The message of an error object; a command's plain-text failure has none, and the panel shows
// its own text instead.
export function messageOf(error: unknown): string {
  if (error instanceof Error) return error.message;
  if (error && typeof error === 'object' && typeof (error as { message?: unknown }).message === 'string') {
    return (error as { message: string }).message;
  }
  return '';
}
