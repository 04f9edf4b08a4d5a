// The application's own commands as the native dispatcher knows them: name → arguments →
// result. Argument keys are camelCase at the top level; nested records keep their own keys.
// A command fails with one plain text.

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

// The confirmed Weixin bot sign-in that save_weixin_config stores.
export interface WeixinAccountPayload {
  baseurl: string;
  bot_token: string;
  ilink_bot_id: string;
  ilink_user_id: string;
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

export type CommandName = keyof CommandMap;
export type CommandArgs<K extends CommandName> = CommandMap[K]['args'];
export type CommandResult<K extends CommandName> = CommandMap[K]['result'];

// Whether a command answers at once or runs as a task on the native side; kept beside the
// map so the list of names exists at run time and cannot miss one.
const modes = {
  abort_chat: 'task',
  bootstrap_openclaw: 'task',
  cleanup_client: 'task',
  clear_weixin_config: 'task',
  create_chat_session: 'task',
  delete_chat_session: 'task',
  force_kill_openclaw_port_occupants: 'task',
  get_chat_history: 'task',
  get_connection_status: 'sync',
  get_device_serial: 'sync',
  get_feishu_config: 'sync',
  get_model_config: 'sync',
  get_openclaw_startup_status: 'sync',
  get_openclaw_status: 'task',
  get_openclaw_ws_status: 'task',
  get_security_settings: 'task',
  get_skills_list: 'task',
  get_weixin_qrcode: 'task',
  get_weixin_qrcode_status: 'task',
  import_skill: 'task',
  init_client: 'task',
  is_weixin_plugin_enabled: 'task',
  list_chat_sessions: 'task',
  list_openclaw_nodes: 'task',
  open_official_website: 'sync',
  pick_skill_directory: 'task',
  reset_chat_session: 'task',
  resolve_exec_approval: 'task',
  save_feishu_config: 'task',
  save_security_settings: 'task',
  save_weixin_config: 'task',
  send_chat_ws: 'task',
  send_to_openclaw: 'task',
  set_chat_exec_target: 'task',
  set_model_config: 'task',
  set_official_model_provider: 'sync',
  set_official_model_provider_models: 'sync',
  start_openclaw: 'task',
  stop_openclaw: 'sync',
  test_feishu_connection: 'task',
  toggle_skill: 'task',
  upsert_custom_model_config: 'sync',
} as const satisfies Record<CommandName, 'sync' | 'task'>;

export const commandModes: Readonly<Record<CommandName, 'sync' | 'task'>> = modes;
export const commandNames = Object.keys(modes) as CommandName[];
