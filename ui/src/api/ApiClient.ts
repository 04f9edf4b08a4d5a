// The one client of the maker's backend REST interface.
import { appConfig } from '../config/appConfig';
import { getAuthToken } from '../lib/storage';
import { log } from '../lib/log';
import { requestLogout } from './logoutBus';
import { normalizePayMethodsInfo, type PayMethodsInfo } from './payMethods';

export class ApiError extends Error {
  readonly status: number;
  readonly payload: unknown;

  constructor(message: string, status: number, payload: unknown) {
    super(message);
    this.name = 'ApiError';
    this.status = status;
    this.payload = payload;
  }
}

export interface RequestOptions {
  // Attach the bearer token and treat a 401 as a lost sign-in.
  requiresAuth?: boolean;
}

// No call may keep a button busy for ever; this covers the reply's body too.
export const REQUEST_TIMEOUT_MS = 20_000;
export const REQUEST_TIMEOUT_MESSAGE = '请求超时，请检查网络后重试';

export interface UserRecord {
  id: number;
  phone: string;
  nickname?: string;
  quota: number;
  [key: string]: unknown;
}

export interface DeviceRecord {
  id: number;
  device_name: string;
  siri_key?: string;
  wechat_bind: boolean;
  ws_connected: boolean;
  [key: string]: unknown;
}

export interface VerifyLoginReply {
  token: string;
  user: UserRecord;
  api_llm_key?: string;
  api_llm_base_url?: string;
  [key: string]: unknown;
}

export interface UserInfoReply {
  quota?: number | string;
  [key: string]: unknown;
}

export interface BackendModel {
  model_id: string;
  name: string;
  description?: string;
  recommended?: boolean;
  input_price?: number | string;
  output_price?: number | string;
  [key: string]: unknown;
}

export interface ModelsReply {
  models?: BackendModel[];
  [key: string]: unknown;
}

export interface WechatBindStatusReply {
  is_bound?: boolean;
  data?: { is_bound?: boolean; [key: string]: unknown };
  public_name?: string;
  nickname?: string;
  [key: string]: unknown;
}

export interface WechatLoginQRCodeReply {
  success?: boolean;
  message?: string;
  data?: { scene_id?: string; qrcode_url?: string; expire_seconds?: number; mode?: string };
  [key: string]: unknown;
}

export interface WechatLoginStatusReply {
  success?: boolean;
  data?: { status?: number; token?: string; user?: UserRecord };
  [key: string]: unknown;
}

export interface SuccessReply {
  success?: boolean;
  message?: string;
  [key: string]: unknown;
}

export interface SiriShortcutsReply extends SuccessReply {
  data?: { shortcuts_url?: string; [key: string]: unknown };
}

export interface WorkerConnectToken {
  id: number | string;
  secret: string;
  bridge_device_id: number | string;
  expires_at?: string;
  [key: string]: unknown;
}

export interface CreatePayReply {
  pay_url?: string;
  trade_no?: string;
  [key: string]: unknown;
}

export interface PayStatusReply {
  status?: string;
  paid?: boolean;
  [key: string]: unknown;
}

type Id = number | string;

const isBlankText = (v: unknown): boolean => typeof v !== 'string' || v.trim() === '';

function failureMessage(payload: unknown, status: number): string {
  if (payload !== null && typeof payload === 'object') {
    const { error, message } = payload as { error?: unknown; message?: unknown };
    if (!isBlankText(error)) return (error as string).trim();
    if (!isBlankText(message)) return (message as string).trim();
  }
  if (!isBlankText(payload)) return (payload as string).trim();
  return `Request failed: ${status}`;
}

class TimeoutError extends Error {}

export class ApiClient {
  constructor(
    private readonly baseUrl: string = appConfig.apiBaseUrl,
    private readonly timeoutMs: number = REQUEST_TIMEOUT_MS,
  ) {}

  async request<T>(path: string, init: RequestInit = {}, options: RequestOptions = {}): Promise<T> {
    const method = (init.method ?? 'GET').toUpperCase();
    const headers = new Headers(init.headers);
    if ((init.body !== undefined && init.body !== null) || (method !== 'GET' && method !== 'HEAD')) {
      if (!headers.has('Content-Type')) headers.set('Content-Type', 'application/json');
    }
    if (options.requiresAuth) {
      const token = getAuthToken();
      if (token && !headers.has('Authorization')) headers.set('Authorization', `Bearer ${token}`);
    }

    const controller = new AbortController();
    const timer = setTimeout(() => controller.abort(new TimeoutError(REQUEST_TIMEOUT_MESSAGE)), this.timeoutMs);
    try {
      const response = await fetch(this.baseUrl + path, { ...init, method, headers, signal: controller.signal });
      return await this.handleResponse<T>(response, path, method, options);
    } catch (error) {
      if (controller.signal.aborted && controller.signal.reason instanceof TimeoutError) {
        throw new Error(REQUEST_TIMEOUT_MESSAGE);
      }
      throw error;
    } finally {
      clearTimeout(timer);
    }
  }

  private async handleResponse<T>(response: Response, path: string, method: string, options: RequestOptions): Promise<T> {
    const text = (await response.text()).trim();
    const contentType = (response.headers.get('Content-Type') ?? '').toLowerCase();
    let payload: unknown = null;
    if (text !== '') {
      const looksJson = contentType.includes('application/json') || contentType.includes('+json');
      if (looksJson || text.startsWith('{') || text.startsWith('[')) {
        try {
          payload = JSON.parse(text);
        } catch (error) {
          log.error('[API] JSON parse error:', error);
          log.error('[API] Response preview:', text.slice(0, 500));
          throw new Error(`Invalid JSON response from server: ${text.slice(0, 200)}...`);
        }
      } else {
        payload = text;
      }
    }

    if (response.status < 200 || response.status > 299) {
      const message = failureMessage(payload, response.status);
      log.error('[API] Request failed:', { path, method, status: response.status, payload });
      if (response.status === 401 && options.requiresAuth) {
        requestLogout({ reason: 'unauthorized', source: 'api', status: 401, method, path, message });
      }
      throw new ApiError(message, response.status, payload);
    }
    return payload as T;
  }

  private post<T>(path: string, body?: Record<string, unknown>, options: RequestOptions = {}): Promise<T> {
    return this.request<T>(path, { method: 'POST', body: body === undefined ? undefined : JSON.stringify(body) }, options);
  }

  private getAuthed<T>(path: string): Promise<T> {
    return this.request<T>(path, { method: 'GET' }, { requiresAuth: true });
  }

  sendCode(phone: string): Promise<unknown> {
    return this.post('/auth/send-code', { phone });
  }

  verifyLogin(phone: string, code: string): Promise<VerifyLoginReply> {
    return this.post('/auth/verify-login', { phone, code });
  }

  createDevice(name: string, type: string, serial: string, version: string): Promise<DeviceRecord> {
    return this.post(
      '/devices',
      { device_name: name, device_type: type, device_serial_no: serial, client_version: version },
      { requiresAuth: true },
    );
  }

  getDevice(id: Id): Promise<Partial<DeviceRecord> | null> {
    return this.getAuthed(`/devices/${encodeURIComponent(String(id))}`);
  }

  getUserInfo(): Promise<UserInfoReply> {
    return this.getAuthed('/pay/user-info');
  }

  getModels(): Promise<ModelsReply> {
    return this.getAuthed('/models');
  }

  getWechatBindStatus(): Promise<WechatBindStatusReply> {
    return this.getAuthed('/wx/bind-status');
  }

  getWechatLoginQRCode(): Promise<WechatLoginQRCodeReply> {
    return this.post('/wxmp/login/qrcode', undefined, { requiresAuth: true });
  }

  checkWechatLoginStatus(sceneId: string): Promise<WechatLoginStatusReply> {
    return this.post('/wxmp/login/status', { scene_id: sceneId });
  }

  unbindWechat(): Promise<SuccessReply> {
    return this.post('/wx/unbind', undefined, { requiresAuth: true });
  }

  getSiriShortcuts(): Promise<SiriShortcutsReply> {
    return this.getAuthed('/siri/command/shortcuts');
  }

  createWorkerConnectToken(deviceId: Id, options: { label?: string; hours?: number } = {}): Promise<WorkerConnectToken> {
    const label = options.label?.trim();
    return this.post(
      '/worker-connect-tokens',
      {
        bridge_device_id: deviceId,
        label: label ? label : undefined,
        expires_in_hours: Number.isFinite(options.hours) ? options.hours : undefined,
      },
      { requiresAuth: true },
    );
  }

  async getPayMethods(): Promise<PayMethodsInfo> {
    return normalizePayMethodsInfo(await this.getAuthed<unknown>('/pay/methods'));
  }

  createPay(amount: number, methodType: string): Promise<CreatePayReply> {
    return this.post('/pay/create', { amount, payment_method: methodType }, { requiresAuth: true });
  }

  checkPayStatus(tradeNo: string): Promise<PayStatusReply> {
    return this.getAuthed(`/pay/status?trade_no=${encodeURIComponent(tradeNo)}`);
  }
}

export const apiClient = new ApiClient();
