#include "openclaw/commands.hpp"

#include <chrono>
#include <vector>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "app/dispatcher.hpp"
#include "common/fs.hpp"
#include "common/strings.hpp"
#include "core/paths.hpp"
#include "openclaw/bootstrap.hpp"
#include "openclaw/config.hpp"
#include "openclaw/gateway_protocol.hpp"
#include "openclaw/model_store.hpp"
#include "openclaw/scope_repair.hpp"
#include "openclaw/skills.hpp"
#include "openclaw_ws/client.hpp"
#include "openclaw_ws/ws_state.hpp"

namespace brontal::openclaw {

using namespace std::chrono_literals;

namespace {

using openclaw_ws::OpenClawWsState;

app::CommandResult null_or_error(const Result<void>& r) {
  if (!r) return fail(r.error());
  return json(nullptr);
}

std::string pid_list_text(const std::vector<std::uint32_t>& pids) {
  std::vector<std::string> parts;
  for (auto p : pids) parts.push_back(std::to_string(p));
  return "[" + join(parts, ", ") + "]";
}

std::optional<std::string> trimmed_unless_blank(const std::optional<std::string>& v) {
  if (!v) return std::nullopt;
  std::string t = trim(*v);
  if (t.empty()) return std::nullopt;
  return t;
}

}  // namespace

Task<void> dispose_manager(std::unique_ptr<OpenClawManager> manager) {
  if (!manager) co_return;
  auto job = [m = std::shared_ptr<OpenClawManager>(std::move(manager))]() mutable { m.reset(); };
  co_await run_blocking(std::move(job));
}

Task<void> retire_manager(std::unique_ptr<OpenClawManager> manager) {
  if (!manager) co_return;
  auto job = [m = std::shared_ptr<OpenClawManager>(std::move(manager))]() mutable { m->retire(); };
  co_await run_blocking(std::move(job));
}

Task<bool> port_still_answers_after_wait() {
  for (int i = 0; i < 20; ++i) {
    if (!co_await OpenClawManager::is_running()) break;
    co_await sleep_for(100ms);
  }
  co_return co_await OpenClawManager::is_running();
}

AsyncResult<bool> start_openclaw(OpenClawState& state, std::uint16_t callback_port) {
  auto config_dir = core::product_data_dir();
  bool held;
  {
    std::lock_guard lk(state.mutex);
    held = state.manager != nullptr;
  }
  bool running = co_await OpenClawManager::is_running();
  if (running && held) {
    spdlog::info("[OpenClaw] Already running");
    co_return true;
  }
  if (running) {
    spdlog::warn("[OpenClaw] Found running gateway without in-memory manager, trying pidfile cleanup");
    auto job = [] { return OpenClawManager::stop_managed_process_from_pidfile(); };
    auto r = co_await run_blocking(std::move(job));
    if (!r) {
      spdlog::warn("[OpenClaw] pidfile cleanup failed: {}", r.error());
    } else if (*r) {
      (void)co_await port_still_answers_after_wait();
    } else {
      spdlog::info("[OpenClaw] No managed pidfile process found for cleanup");
    }
    if (co_await OpenClawManager::is_running()) co_return fail(kPortOccupiedText);
  }

  if (!OpenClawManager::is_installed()) co_return fail("OpenClaw not bundled. Run 'npm run setup' first.");

  auto manager = std::make_unique<OpenClawManager>(config_dir);
  if (auto s = co_await manager->start(callback_port); !s) {
    spdlog::info("[OpenClaw] Failed to start: {}", s.error());
    co_await dispose_manager(std::move(manager));
    co_return fail(s.error());
  }
  if (auto w = co_await OpenClawManager::wait_for_ready(30); !w) {
    spdlog::info("[OpenClaw] Failed to become ready: {}", w.error());
    co_await dispose_manager(std::move(manager));
    co_return fail(w.error());
  }
  if (auto a = co_await ensure_backend_gateway_write_access(); !a) {
    spdlog::warn("[OpenClaw] Backend gateway scope bootstrap failed: {}", a.error());
  }
  auto pid = manager->get_pid();
  if (pid) spdlog::info("[OpenClaw] Started successfully with PID: Some({})", *pid);
  else spdlog::info("[OpenClaw] Started successfully with PID: None");

  std::unique_ptr<OpenClawManager> replaced;
  {
    std::lock_guard lk(state.mutex);
    replaced = std::move(state.manager);
    state.manager = std::move(manager);
  }
  // The replaced manager's gateway has died (or a concurrent start stored it): its ordinary stop
  // would remove the new pidfile and could kill the new gateway by name.
  co_await retire_manager(std::move(replaced));
  co_return true;
}

Task<json> get_openclaw_status() {
  bool running = co_await OpenClawManager::is_running();
  bool installed = OpenClawManager::is_installed();
  json out = json::object();
  out["running"] = running;
  out["installed"] = installed;
  out["status"] = running ? "running" : installed ? "bundled" : "not_bundled";
  out["nodePath"] = path_text(get_node_path());
  out["openclawPath"] = path_text(get_openclaw_project_dir() / gateway::kEntryFileName);
  co_return out;
}

AsyncResult<std::string> force_kill_openclaw_port_occupants() {
  auto job = [] { return OpenClawManager::force_kill_port_occupants(gateway::kPort); };
  auto killed = co_await run_blocking(std::move(job));
  if (!killed) co_return fail(killed.error());
  const std::string port = gateway::kPortText;
  if (killed->empty()) co_return fail("未找到占用 " + port + " 端口的监听进程");
  auto list = pid_list_text(*killed);
  if (co_await port_still_answers_after_wait())
    co_return fail("已尝试强制关闭进程 " + list + "，但 " + port + " 端口仍被占用");
  co_return "已强制关闭占用 " + port + " 端口的进程: " + list;
}

AsyncResult<void> sync_main_session_model_via(std::optional<MainSessionClient> client, std::string provider_key,
                                              std::string model_id) {
  std::string provider = trim(provider_key);
  std::string model = trim(model_id);
  if (provider.empty() || model.empty()) co_return Result<void>{};
  if (!client) {
    spdlog::info("[ModelConfig] Skip session sync: OpenClaw WebSocket not initialized");
    co_return Result<void>{};
  }
  if (!co_await client->connected()) {
    spdlog::info("[ModelConfig] Skip session sync: OpenClaw WebSocket not connected");
    co_return Result<void>{};
  }
  std::string reference = fmt::format("{}/{}", provider, model);
  json params{{"key", gateway::kMainSessionKey}, {"model", reference}};
  auto patched = co_await client->request(gateway::kMethodSessionsPatch, std::move(params));
  if (!patched) co_return fail(patched.error());
  spdlog::info("[ModelConfig] Main session synced to model via gateway: {}", reference);
  co_return Result<void>{};
}

AsyncResult<void> set_model_config_with(ModelConfigArgs args, ModelConfigWriter write, MainSessionModelSync sync) {
  const std::string old_provider = get_model_provider_key();
  const std::string old_api_key = get_api_key();
  const std::string old_base_url = get_base_url();

  UserModelConfig next;
  next.provider_key = trimmed_unless_blank(args.provider_key).value_or(old_provider);
  next.model_id = trim(args.model_id);
  if (next.model_id.empty()) co_return fail("model_id is required");
  next.model_name = trimmed_unless_blank(args.model_name).value_or(next.model_id);
  // An empty key or address that the page sends on purpose clears the value.
  next.api_key = args.api_key ? trim(*args.api_key) : get_api_key();
  next.base_url = args.base_url ? trim(*args.base_url) : get_base_url();

  if (auto written = co_await write(next); !written) {
    spdlog::error("[ModelConfig] Failed to sync OpenClaw config: {}", written.error());
    co_return fail(fmt::format("Failed to sync OpenClaw config: {}", written.error()));
  }
  spdlog::info("[ModelConfig] OpenClaw config synced with new model_id");

  set_model_provider_key(next.provider_key);
  spdlog::info("[ModelConfig] provider_key set to: {}", next.provider_key);
  set_model_id(next.model_id);
  spdlog::info("[ModelConfig] model_id set to: {}", next.model_id);
  set_model_name(next.model_name);
  spdlog::info("[ModelConfig] model_name set to: {}", next.model_name);
  const bool api_key_changed = next.api_key != old_api_key;
  set_api_key(next.api_key);
  if (api_key_changed) spdlog::info("[ModelConfig] api_key updated");
  const bool base_url_changed = next.base_url != old_base_url;
  set_base_url(next.base_url);
  if (base_url_changed) spdlog::info("[ModelConfig] base_url updated");

  co_return co_await sync(next.provider_key, next.model_id);
}

namespace {

Task<bool> client_connected(std::shared_ptr<openclaw_ws::OpenClawWebSocketClient> client) {
  co_return client->get_status().connected;
}

// The main-session sync over the shared client, as it stands at the moment of the sync.
AsyncResult<void> sync_main_session_model_with_gateway(OpenClawWsState& ws, std::string provider_key,
                                                       std::string model_id) {
  std::optional<MainSessionClient> view;
  if (auto client = ws.get_client()) {
    MainSessionClient c;
    c.connected = [client] { return client_connected(client); };
    c.request = [client](std::string method, json params) {
      return client->request(std::move(method), std::move(params));
    };
    view = std::move(c);
  }
  co_return co_await sync_main_session_model_via(std::move(view), std::move(provider_key), std::move(model_id));
}

MainSessionModelSync main_session_sync_for(core::AppHandle handle) {
  return [handle](std::string provider_key, std::string model_id) {
    return sync_main_session_model_with_gateway(handle.state<OpenClawWsState>(), std::move(provider_key),
                                                std::move(model_id));
  };
}

Task<app::CommandResult> bootstrap_openclaw_body(app::CommandArgs, core::AppHandle handle) {
  BootstrapEnv env = bootstrap_env_for(handle);
  env.ensure_backend_gateway_write_access = [] { return ensure_backend_gateway_write_access(); };
  env.ensure_initialized = [handle] { return handle.state<OpenClawWsState>().ensure_initialized(); };
  env.sync_main_session_model = main_session_sync_for(handle);
  auto done = co_await bootstrap_openclaw(std::move(env), handle.state<OpenClawState>());
  if (!done) co_return fail(done.error());
  co_return json(nullptr);
}

Task<app::CommandResult> set_model_config_body(app::CommandArgs args, core::AppHandle handle) {
  ModelConfigArgs m;
  m.provider_key = args.get<std::optional<std::string>>("providerKey");
  m.model_id = args.get<std::string>("modelId");
  m.model_name = args.get<std::optional<std::string>>("modelName");
  m.api_key = args.get<std::optional<std::string>>("apiKey");
  m.base_url = args.get<std::optional<std::string>>("baseUrl");
  ModelConfigWriter write = [](UserModelConfig c) {
    return OpenClawManager::write_user_config_with_model(std::move(c.provider_key), std::move(c.model_id),
                                                         std::move(c.model_name), std::move(c.api_key),
                                                         std::move(c.base_url), true);
  };
  auto done = co_await set_model_config_with(std::move(m), std::move(write), main_session_sync_for(handle));
  if (!done) co_return fail(done.error());
  co_return json(nullptr);
}

// The file work runs inside the task itself, as the page expects it to.
Task<app::CommandResult> import_skill_body(app::CommandArgs args, core::AppHandle) {
  auto r = import_skill(args.get<std::string>("sourcePath"), args.get<std::string>("scope"),
                        args.get<bool>("overwrite"));
  if (!r) co_return fail(r.error());
  co_return to_json(*r);
}

}  // namespace

void register_commands(app::Dispatcher& d) {
  d.register_sync("get_model_config", [](const app::CommandArgs&, const core::AppHandle&) -> app::CommandResult {
    return get_model_config();
  });

  d.register_sync("get_feishu_config", [](const app::CommandArgs&, const core::AppHandle&) -> app::CommandResult {
    auto c = get_feishu_config();
    if (!c) return json(nullptr);
    return to_json(*c);
  });

  d.register_sync("open_official_website",
                  [](const app::CommandArgs& args, const core::AppHandle& handle) -> app::CommandResult {
                    auto opened = open_official_website(handle, args.get<std::string>("baseUrl"));
                    if (!opened) return fail(opened.error());
                    return json(*opened);
                  });

  d.register_sync(
      "set_official_model_provider", [](const app::CommandArgs& args, const core::AppHandle&) -> app::CommandResult {
        return null_or_error(
            set_official_provider_config(args.get<std::string>("apiKey"), args.get<std::string>("baseUrl")));
      });

  d.register_sync(
      "set_official_model_provider_models",
      [](const app::CommandArgs& args, const core::AppHandle&) -> app::CommandResult {
        return null_or_error(set_official_provider_models(args.get<std::vector<KavriOfficialModelConfig>>("models")));
      });

  d.register_sync("upsert_custom_model_config",
                  [](const app::CommandArgs& args, const core::AppHandle&) -> app::CommandResult {
                    const auto& key = args.get<std::optional<std::string>>("providerKey");
                    KavriCustomModelConfig m{args.get<std::string>("id"),      key.value_or("custom"),
                                             args.get<std::string>("modelId"), args.get<std::string>("modelName"),
                                             args.get<std::string>("apiKey"),  args.get<std::string>("baseUrl")};
                    return null_or_error(upsert_custom_model_config(std::move(m)));
                  });

  d.register_task("start_openclaw", [](app::CommandArgs args, core::AppHandle handle) -> Task<app::CommandResult> {
    auto port = args.get<std::uint16_t>("callbackPort");
    auto r = co_await start_openclaw(handle.state<OpenClawState>(), port);
    if (!r) co_return fail(r.error());
    co_return json(*r);
  });
  d.register_sync("stop_openclaw", [](const app::CommandArgs&, const core::AppHandle& handle) -> app::CommandResult {
    auto r = stop_openclaw(handle.state<OpenClawState>());
    if (!r) return fail(r.error());
    return json(nullptr);
  });
  d.register_task("get_openclaw_status", [](app::CommandArgs, core::AppHandle) -> Task<app::CommandResult> {
    co_return co_await get_openclaw_status();
  });
  d.register_task("force_kill_openclaw_port_occupants",
                  [](app::CommandArgs, core::AppHandle) -> Task<app::CommandResult> {
                    auto r = co_await force_kill_openclaw_port_occupants();
                    if (!r) co_return fail(r.error());
                    co_return json(*r);
                  });

  d.register_task("bootstrap_openclaw", bootstrap_openclaw_body);
  d.register_task("set_model_config", set_model_config_body);
  d.register_task("import_skill", import_skill_body);
}

}  // namespace brontal::openclaw
