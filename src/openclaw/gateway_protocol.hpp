#pragma once
// What the application fixes of the gateway it hosts: file names, the link, methods, events,
// environment variables and module paths. Written down once so every module agrees.
#include <cstdint>

namespace brontal::openclaw::gateway {

// Files in the product data directory (the gateway's state directory as well).
inline constexpr const char* kConfigFileName = ".openclaw.json";
inline constexpr const char* kPidfileName = "openclaw-gateway.pid.json";
inline constexpr const char* kIdentityDeviceFile = "identity/device.json";  // the gateway's device id
inline constexpr const char* kIdentityDeviceAuthFile = "identity/device-auth.json";
inline constexpr const char* kPendingDevicesFile = "devices/pending.json";
inline constexpr const char* kExecApprovalsFileName = "exec-approvals.json";
inline constexpr const char* kExecApprovalsSocketName = "exec-approvals.sock";
inline constexpr const char* kWorkspaceDirName = "workspace";
inline constexpr const char* kFeishuFileName = "feishu.json";

// Start and link.
inline constexpr std::uint16_t kPort = 18889;
inline constexpr const char* kPortText = "18889";
inline constexpr const char* kHost = "127.0.0.1";
inline constexpr const char* kWsUrl = "ws://127.0.0.1:18889";
// The local callback endpoint's port, passed to every gateway start.
inline constexpr std::uint16_t kCallbackPort = 30889;
inline constexpr const char* kEntryFileName = "openclaw.mjs";
inline constexpr const char* kGatewayArg = "gateway";
inline constexpr const char* kPortArg = "--port";
inline constexpr const char* kVerboseArg = "--verbose";

// The gateway package: its folder in the program's resources, and what lies below it.
inline constexpr const char* kPackageDirName = "openclaw";
inline constexpr const char* kNodeModulesDir = "node_modules";
inline constexpr const char* kExtensionsDir = "dist/extensions";
inline constexpr const char* kDeviceBootstrapModule = "dist/plugin-sdk/device-bootstrap.js";
inline constexpr const char* kGatewayRuntimeModule = "dist/plugin-sdk/gateway-runtime.js";
inline constexpr const char* kApproveDevicePairingExport = "approveDevicePairing";
inline constexpr const char* kGatewayClientExport = "GatewayClient";

// Requests.
// The gateway's main chat session, the one the model selection follows.
inline constexpr const char* kMainSessionKey = "agent:main:main";

inline constexpr const char* kMethodConnect = "connect";
inline constexpr const char* kMethodChatSend = "chat.send";
inline constexpr const char* kMethodChatAbort = "chat.abort";
inline constexpr const char* kMethodChatHistory = "chat.history";
inline constexpr const char* kMethodSessionsList = "sessions.list";
inline constexpr const char* kMethodSessionsCreate = "sessions.create";
inline constexpr const char* kMethodSessionsReset = "sessions.reset";
inline constexpr const char* kMethodSessionsDelete = "sessions.delete";
inline constexpr const char* kMethodSessionsPatch = "sessions.patch";
inline constexpr const char* kMethodNodeList = "node.list";
// The node role: what a joined worker sends, and the gateway's call to it.
inline constexpr const char* kMethodNodeEvent = "node.event";
inline constexpr const char* kMethodNodeInvokeResult = "node.invoke.result";
inline constexpr const char* kEventNodeInvokeRequest = "node.invoke.request";
inline constexpr const char* kMethodExecApprovalResolve = "exec.approval.resolve";
inline constexpr const char* kMethodPluginApprovalResolve = "plugin.approval.resolve";
inline constexpr const char* kMethodSkillsStatus = "skills.status";
inline constexpr const char* kMethodSkillsUpdate = "skills.update";
inline constexpr const char* kMethodConfigGet = "config.get";
inline constexpr const char* kMethodConfigSet = "config.set";

// Gateway events and the error code of a device that is not approved yet.
inline constexpr const char* kEventChat = "chat";
inline constexpr const char* kEventConnectChallenge = "connect.challenge";
inline constexpr const char* kErrorNotPaired = "NOT_PAIRED";

// How the application's operator client introduces itself in "connect".
inline constexpr int kMinProtocol = 1;
inline constexpr int kMaxProtocol = 3;
inline constexpr const char* kClientId = "openclaw-macos";
inline constexpr const char* kClientVersion = "1.0.0";
inline constexpr const char* kClientPlatform = "macos";
inline constexpr const char* kClientMode = "ui";
inline constexpr const char* kClientRole = "operator";
inline constexpr const char* kClientScopes[] = {"operator.write", "operator.admin"};
inline constexpr const char* kClientCaps[] = {"chat", "history", "abort"};

// Events sent on to the page.
inline constexpr const char* kPageGatewayEvent = "openclaw-gateway-event";
inline constexpr const char* kPageChatEvent = "openclaw-chat-event";

// Environment of the gateway process and of the embedded scripts.
inline constexpr const char* kEnvConfigPath = "OPENCLAW_CONFIG_PATH";
inline constexpr const char* kEnvHome = "OPENCLAW_HOME";
inline constexpr const char* kEnvStateDir = "OPENCLAW_STATE_DIR";
inline constexpr const char* kEnvGatewayToken = "OPENCLAW_GATEWAY_TOKEN";
inline constexpr const char* kEnvGatewayPort = "OPENCLAW_GATEWAY_PORT";
inline constexpr const char* kEnvServiceKind = "OPENCLAW_SERVICE_KIND";
inline constexpr const char* kEnvServiceMarker = "OPENCLAW_SERVICE_MARKER";
inline constexpr const char* kEnvBundledPluginsDir = "OPENCLAW_BUNDLED_PLUGINS_DIR";
inline constexpr const char* kEnvExtensionsDir = "OPENCLAW_EXTENSIONS_DIR";
inline constexpr const char* kEnvSkipUserPlugins = "OPENCLAW_SKIP_USER_PLUGINS";
inline constexpr const char* kEnvInsecurePluginPaths = "OPENCLAW_INSECURE_PLUGIN_PATHS";
inline constexpr const char* kEnvNodePath = "NODE_PATH";
inline constexpr const char* kEnvNodeEnv = "NODE_ENV";
inline constexpr const char* kEnvManagedMarker = "OPENCLAW_MANAGED_MARKER";
inline constexpr const char* kEnvBootstrapRuntimePath = "OPENCLAW_BOOTSTRAP_RUNTIME_PATH";

// The official provider's key and the gateway page origins that may embed its control UI.
inline constexpr const char* kOfficialProviderKey = "kv";
inline constexpr const char* kControlUiOrigins[] = {"http://127.0.0.1:18889", "http://localhost:18889"};

}  // namespace brontal::openclaw::gateway
