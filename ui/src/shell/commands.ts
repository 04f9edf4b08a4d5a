// The commands as the page uses them: name → arguments → result. The names, modes and argument
// keys come from the native tables (./nativeCommands.generated.ts); this map adds the results
// and the narrower argument types the page passes, and fails to compile where it disagrees with
// those tables. Argument keys are camelCase at the top level; nested records keep their own
// keys. A command fails with one plain text.
import type { NativeCommands } from './nativeCommands.generated';

export type StartupStatus = 'NotStarted' | 'Starting' | 'Ready' | { Failed: string };

export interface ConnectionStatus {
  status: 'connected' | 'disconnected';
  message: string;
}

// The gateway client's link state.
export interface OpenClawStatus {
  connected: boolean;
  error?: string | null;
}

export interface OpenClawProcessStatus {
  installed: boolean;
  nodePath: string;
  openclawPath: string;
  running: boolean;
  status: 'running' | 'bundled' | 'not_bundled';
}

export interface BootstrapProgress {
  step: string;
  message: string;
  status: 'running' | 'done' | 'failed';
}

export interface OfficialModelConfig {
  model_id: string;
  model_name: string;
}

export interface OfficialProviderConfig {
  api_key: string;
  base_url: string;
  models: OfficialModelConfig[];
}

export interface CustomModelConfig {
  id: string;
  provider_key: string;
  model_id: string;
  model_name: string;
  api_key: string;
  base_url: string;
}

export interface ModelConfig {
  provider_key: string;
  model_id: string;
  model_name: string;
  api_key: string;
  base_url: string;
  official_provider: OfficialProviderConfig | null;
  custom_models: CustomModelConfig[];
}

export interface FeishuConfig {
  appId: string;
  appSecret: string;
  enabled: boolean;
}

export interface FeishuValidationResult {
  success: boolean;
  message: string | null;
  bot_name: string | null;
}

export interface SkillEntry {
  name: string;
  description: string;
  source: string;
  bundled: boolean;
  skillKey: string;
  emoji: string | null;
  homepage: string | null;
  disabled: boolean;
  eligible: boolean;
}

export interface SkillStatusReport {
  workspaceDir: string;
  managedSkillsDir: string;
  skills: SkillEntry[];
}

export type SkillImportScope = 'shared' | 'workspace';

export interface SkillImportResult {
  scope: string;
  sourcePath: string;
  destinationRoot: string;
  targetPath: string;
  skillDirName: string;
  overwritten: boolean;
}

export type SandboxMode = 'off' | 'non-main' | 'all';
export type WorkspaceAccess = 'none' | 'ro' | 'rw';
export type ExecHost = 'sandbox' | 'gateway' | 'node';
export type ExecSecurity = 'deny' | 'allowlist' | 'full';
export type ExecAsk = 'off' | 'on-miss' | 'always';
export type ExecAskFallback = 'deny' | 'allowlist' | 'full';
export type ElevatedDefault = 'off' | 'on' | 'ask' | 'full';

export interface SecuritySettings {
  sandbox: { mode: SandboxMode; workspaceAccess: WorkspaceAccess };
  exec: {
    host: ExecHost;
    security: ExecSecurity;
    ask: ExecAsk;
    askFallback: ExecAskFallback;
    autoAllowSkills: boolean;
    safeBins: string[];
  };
  elevated: { enabled: boolean; defaultLevel: ElevatedDefault; allowFromConfigured: boolean };
  approvals: { forwardToChat: boolean };
}

export interface SecuritySettingsResponse {
  settings: SecuritySettings;
  openclawConnected: boolean;
  openclawConfigPath: string | null;
  openclawConfigHash: string | null;
  execApprovalsPath: string;
  warnings: string[];
}

// The sign-in that starts the backend link; both ids must fit an unsigned 64-bit integer.
export interface InitParams {
  user_id: number;
  device_id: number;
  token: string;
  gateway_url: string;
}

export interface ChatAttachment {
  type: string;
  mimeType: string;
  fileName: string;
  content: string;
}

export type ApprovalDecision = 'deny' | 'allow-always' | 'allow-once';

// Gateway replies are passed through as the gateway sent them; only the keys the interface
// reads are named, and none of them is guaranteed.
export type GatewayReply = unknown;

export interface ChatHistoryMessage {
  role?: string;
  content?: unknown;
  timestamp?: number;
  [key: string]: unknown;
}

export interface ChatHistoryReply {
  messages?: ChatHistoryMessage[];
  [key: string]: unknown;
}

export interface GatewaySessionRow {
  key: string;
  label?: string | null;
  derivedTitle?: string | null;
  displayName?: string | null;
  lastMessagePreview?: string | null;
  updatedAt?: number | null;
  [key: string]: unknown;
}

export interface ChatSessionsReply {
  sessions?: GatewaySessionRow[];
  [key: string]: unknown;
}

export interface CreateChatSessionReply {
  key?: string;
  entry?: { label?: string | null; [key: string]: unknown };
  [key: string]: unknown;
}

export interface WeixinQRCodeReply {
  ret?: number;
  msg?: string;
  qrcode?: string;
  qrcode_img_content?: string;
  qrcode_img_base64?: string;
  [key: string]: unknown;
}

export interface WeixinQRCodeStatusReply {
  ret?: number;
  status?: string;
  baseurl?: string;
  bot_token?: string;
  ilink_bot_id?: string;
  ilink_user_id?: string;
  [key: string]: unknown;
}

// The confirmed Weixin bot sign-in that save_weixin_config stores, as the status reply carries
// it; the native side refuses a key that is missing or not a text.
export interface WeixinAccountPayload {
  baseurl?: string;
  bot_token?: string;
  ilink_bot_id?: string;
  ilink_user_id?: string;
  [key: string]: unknown;
}

type None = Record<string, never>;

export interface CommandMap {
  abort_chat: { args: { runId: string; sessionKey?: string | null }; result: null };
  bootstrap_openclaw: { args: None; result: null };
  cleanup_client: { args: None; result: null };
  clear_weixin_config: { args: None; result: null };
  create_chat_session: { args: { label?: string | null }; result: CreateChatSessionReply };
  delete_chat_session: { args: { sessionKey?: string | null }; result: GatewayReply };
  force_kill_openclaw_port_occupants: { args: None; result: string };
  get_chat_history: { args: { limit: number; sessionKey?: string | null }; result: ChatHistoryReply };
  get_connection_status: { args: None; result: ConnectionStatus };
  get_device_serial: { args: None; result: string };
  get_feishu_config: { args: None; result: FeishuConfig | null };
  get_model_config: { args: None; result: ModelConfig };
  get_openclaw_startup_status: { args: None; result: StartupStatus };
  get_openclaw_status: { args: None; result: OpenClawProcessStatus };
  get_openclaw_ws_status: { args: None; result: OpenClawStatus };
  get_security_settings: { args: None; result: SecuritySettingsResponse };
  get_skills_list: { args: None; result: SkillStatusReport };
  get_weixin_qrcode: { args: None; result: WeixinQRCodeReply };
  get_weixin_qrcode_status: { args: { qrcode: string }; result: WeixinQRCodeStatusReply };
  import_skill: { args: { sourcePath: string; scope: SkillImportScope; overwrite: boolean }; result: SkillImportResult };
  init_client: { args: { params: InitParams }; result: number };
  is_weixin_plugin_enabled: { args: None; result: boolean };
  list_chat_sessions: { args: { limit?: number | null }; result: ChatSessionsReply };
  list_openclaw_nodes: { args: None; result: unknown };
  // The address opened, which carries the gateway token: never log it.
  open_official_website: { args: { baseUrl: string }; result: string };
  pick_skill_directory: { args: None; result: string | null };
  reset_chat_session: { args: { sessionKey?: string | null }; result: GatewayReply };
  resolve_exec_approval: { args: { id: string; decision: ApprovalDecision }; result: GatewayReply };
  save_feishu_config: { args: { appId: string; appSecret: string }; result: null };
  save_security_settings: { args: { settings: SecuritySettings }; result: SecuritySettingsResponse };
  save_weixin_config: { args: { payload: WeixinAccountPayload }; result: null };
  send_chat_ws: { args: { message: string; sessionKey?: string | null }; result: string };
  send_to_openclaw: {
    args: {
      message: string;
      userId: string;
      messageId: string;
      sessionKey?: string | null;
      attachments?: ChatAttachment[] | null;
    };
    result: string;
  };
  set_chat_exec_target: { args: { sessionKey?: string | null; nodeId?: string | null }; result: GatewayReply };
  set_model_config: {
    args: {
      providerKey?: string | null;
      modelId: string;
      modelName?: string | null;
      apiKey?: string | null;
      baseUrl?: string | null;
    };
    result: null;
  };
  set_official_model_provider: { args: { apiKey: string; baseUrl: string }; result: null };
  set_official_model_provider_models: { args: { models: OfficialModelConfig[] }; result: null };
  start_openclaw: { args: { callbackPort: number }; result: true };
  stop_openclaw: { args: None; result: null };
  test_feishu_connection: { args: { appId: string; appSecret: string }; result: FeishuValidationResult };
  toggle_skill: { args: { skillKey: string; enabled: boolean }; result: null };
  upsert_custom_model_config: {
    args: {
      id: string;
      providerKey?: string | null;
      modelId: string;
      modelName: string;
      apiKey: string;
      baseUrl: string;
    };
    result: null;
  };
}

// What a check for updates offers.
export interface UpdateMetadata {
  rid: number;
  currentVersion: string;
  version: string;
  date: string | null;
  body: string | null;
}

// What the shell's own commands answer: nothing of use unless named here.
interface ShellAnswers {
  'plugin:updater|check': UpdateMetadata | null;
  'plugin:event|listen': unknown;
}

type NativeName = keyof NativeCommands;
type NativeAppCommand = Exclude<NativeName, `plugin:${string}`>;
export type ShellCommandName = Extract<NativeName, `plugin:${string}`>;

export type CommandName = keyof CommandMap & NativeAppCommand;
export type CommandArgs<K extends CommandName> = CommandMap[K]['args'];
export type CommandResult<K extends CommandName> = CommandMap[K]['result'];
export type ShellCommandArgs<K extends ShellCommandName> = NativeCommands[K]['args'];
export type ShellCommandResult<K extends ShellCommandName> = K extends keyof ShellAnswers ? ShellAnswers[K] : void;

// ---- agreement with the native tables

type RequiredKeys<T> = { [K in keyof T]-?: object extends Pick<T, K> ? never : K }[keyof T];
type Same<A, B> = [A] extends [B] ? ([B] extends [A] ? true : false) : false;
// The same keys, the same of them required, and values the native side reads.
type Agrees<Mine, Native> =
  Same<keyof Mine, keyof Native> extends true
    ? Same<RequiredKeys<Mine>, RequiredKeys<Native>> extends true
      ? Mine extends Native
        ? true
        : false
      : false
    : false;
type Disagreeing =
  | Exclude<keyof CommandMap, NativeAppCommand>
  | Exclude<NativeAppCommand, keyof CommandMap>
  | {
      [K in NativeAppCommand & keyof CommandMap]: Agrees<CommandMap[K]['args'], NativeCommands[K]['args']> extends true
        ? never
        : K;
    }[NativeAppCommand & keyof CommandMap]
  | Exclude<keyof ShellAnswers, ShellCommandName>;
// A type error here lists each command on which this file and the native tables disagree.
({}) satisfies Record<Disagreeing, never>;
