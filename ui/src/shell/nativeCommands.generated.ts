// Generated from the native command tables by tools/command_map.cpp: do not edit. The build
// refuses a copy that differs from the tables; `cmake --build build --target ui_command_map`
// writes it anew.

// The program's version: the build's project version.
export const NATIVE_VERSION = '0.2.32';

// Every command the page can call: how the native side runs it and the arguments it reads.
export interface NativeCommands {
  abort_chat: { mode: 'task'; args: { runId: string; sessionKey?: string | null } };
  bootstrap_openclaw: { mode: 'task'; args: Record<string, never> };
  cleanup_client: { mode: 'task'; args: Record<string, never> };
  clear_weixin_config: { mode: 'task'; args: Record<string, never> };
  create_chat_session: { mode: 'task'; args: { label?: string | null } };
  delete_chat_session: { mode: 'task'; args: { sessionKey?: string | null } };
  force_kill_openclaw_port_occupants: { mode: 'task'; args: Record<string, never> };
  get_chat_history: { mode: 'task'; args: { limit: number; sessionKey?: string | null } };
  get_connection_status: { mode: 'sync'; args: Record<string, never> };
  get_device_serial: { mode: 'sync'; args: Record<string, never> };
  get_feishu_config: { mode: 'sync'; args: Record<string, never> };
  get_model_config: { mode: 'sync'; args: Record<string, never> };
  get_openclaw_startup_status: { mode: 'sync'; args: Record<string, never> };
  get_openclaw_status: { mode: 'task'; args: Record<string, never> };
  get_openclaw_ws_status: { mode: 'task'; args: Record<string, never> };
  get_security_settings: { mode: 'task'; args: Record<string, never> };
  get_skills_list: { mode: 'task'; args: Record<string, never> };
  get_weixin_qrcode: { mode: 'task'; args: Record<string, never> };
  get_weixin_qrcode_status: { mode: 'task'; args: { qrcode: string } };
  import_skill: { mode: 'task'; args: { sourcePath: string; scope: string; overwrite: boolean } };
  init_client: {
    mode: 'task';
    args: { params: { user_id: number; device_id: number; token: string; gateway_url: string } };
  };
  is_weixin_plugin_enabled: { mode: 'task'; args: Record<string, never> };
  list_chat_sessions: { mode: 'task'; args: { limit?: number | null } };
  list_openclaw_nodes: { mode: 'task'; args: Record<string, never> };
  open_official_website: { mode: 'sync'; args: { baseUrl: string } };
  pick_skill_directory: { mode: 'task'; args: Record<string, never> };
  reset_chat_session: { mode: 'task'; args: { sessionKey?: string | null } };
  resolve_exec_approval: { mode: 'task'; args: { id: string; decision: string } };
  save_feishu_config: { mode: 'task'; args: { appId: string; appSecret: string } };
  save_security_settings: {
    mode: 'task';
    args: {
      settings: {
        sandbox: { mode: 'off' | 'non-main' | 'all'; workspaceAccess: 'none' | 'ro' | 'rw' };
        exec: {
          host: 'sandbox' | 'gateway' | 'node';
          security: 'deny' | 'allowlist' | 'full';
          ask: 'off' | 'on-miss' | 'always';
          askFallback: 'deny' | 'allowlist' | 'full';
          autoAllowSkills: boolean;
          safeBins: string[];
        };
        elevated: {
          enabled: boolean;
          defaultLevel: 'off' | 'on' | 'ask' | 'full';
          allowFromConfigured: boolean;
        };
        approvals: { forwardToChat: boolean };
      };
    };
  };
  save_weixin_config: { mode: 'task'; args: { payload: unknown } };
  send_chat_ws: { mode: 'task'; args: { message: string; sessionKey?: string | null } };
  send_to_openclaw: {
    mode: 'task';
    args: {
      message: string;
      userId: string;
      messageId: string;
      sessionKey?: string | null;
      attachments?: unknown[] | null;
    };
  };
  set_chat_exec_target: { mode: 'task'; args: { sessionKey?: string | null; nodeId?: string | null } };
  set_model_config: {
    mode: 'task';
    args: {
      providerKey?: string | null;
      modelId: string;
      modelName?: string | null;
      apiKey?: string | null;
      baseUrl?: string | null;
    };
  };
  set_official_model_provider: { mode: 'sync'; args: { apiKey: string; baseUrl: string } };
  set_official_model_provider_models: {
    mode: 'sync';
    args: { models: { model_id: string; model_name: string }[] };
  };
  start_openclaw: { mode: 'task'; args: { callbackPort: number } };
  stop_openclaw: { mode: 'sync'; args: Record<string, never> };
  test_feishu_connection: { mode: 'task'; args: { appId: string; appSecret: string } };
  toggle_skill: { mode: 'task'; args: { skillKey: string; enabled: boolean } };
  upsert_custom_model_config: {
    mode: 'sync';
    args: {
      id: string;
      providerKey?: string | null;
      modelId: string;
      modelName: string;
      apiKey: string;
      baseUrl: string;
    };
  };
  'plugin:window|start_dragging': { mode: 'sync'; args: Record<string, never> };
  'plugin:window|minimize': { mode: 'sync'; args: Record<string, never> };
  'plugin:window|maximize': { mode: 'sync'; args: Record<string, never> };
  'plugin:window|toggle_maximize': { mode: 'sync'; args: Record<string, never> };
  'plugin:window|set_title': { mode: 'sync'; args: { title: string } };
  'plugin:window|close': { mode: 'sync'; args: Record<string, never> };
  'plugin:window|destroy': { mode: 'sync'; args: Record<string, never> };
  'plugin:opener|open_url': { mode: 'sync'; args: { url: string } };
  'plugin:opener|reveal_item_in_dir': { mode: 'sync'; args: { path?: string } };
  'plugin:process|exit': { mode: 'sync'; args: { code?: unknown } };
  'plugin:process|restart': { mode: 'sync'; args: Record<string, never> };
  'plugin:event|listen': { mode: 'sync'; args: { event: string; handler?: unknown } };
  'plugin:event|unlisten': { mode: 'sync'; args: { event: string } };
  'plugin:event|emit': { mode: 'sync'; args: { event: string; payload?: unknown } };
  'plugin:event|emit_to': { mode: 'sync'; args: { event: string; payload?: unknown } };
  'plugin:updater|check': { mode: 'task'; args: Record<string, never> };
  'plugin:updater|download': { mode: 'task'; args: { rid: number } };
  'plugin:updater|install': { mode: 'task'; args: { rid: number } };
  'plugin:updater|download_and_install': { mode: 'task'; args: { rid: number } };
}
