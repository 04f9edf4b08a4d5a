#include "openclaw/commands.hpp"

#include <chrono>
#include <vector>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "common/fs.hpp"
#include "common/strings.hpp"
#include "common/timings.hpp"
#include "core/paths.hpp"
#include "openclaw/config.hpp"
#include "openclaw/feishu.hpp"
#include "openclaw/gateway_protocol.hpp"
#include "openclaw/lifecycle.hpp"
#include "openclaw/model_store.hpp"
#include "openclaw/scope_repair.hpp"
#include "openclaw/skills.hpp"

namespace brontal::openclaw {

using namespace std::chrono_literals;

namespace {

// The pids 12 and 34 become "[12, 34]"; an empty list becomes "[]".
std::string pid_list_text(const std::vector<std::uint32_t>& pids) {
  std::vector<std::string> parts;
  for (auto p : pids) parts.push_back(std::to_string(p));
  return "[" + join(parts, ", ") + "]";
}

// Treats a missing value and one of only whitespace alike, so callers can chain value_or() for
// their default.
std::optional<std::string> trimmed_unless_blank(const std::optional<std::string>& v) {
  if (!v) return std::nullopt;
  std::string t = trim(*v);
  if (t.empty()) return std::nullopt;
  return t;
}

}  // namespace

AsyncResult<bool> start_openclaw(OpenClawState& state, std::uint16_t callback_port) {
  const GatewayOps ops = real_gateway_ops();
  LaunchPlan plan;
  plan.callback_port = callback_port;
  plan.ready = ReadyWait::within(timing(Timing::GatewayReadyLimit));
  LaunchHooks hooks;
  hooks.reused = [] { spdlog::info("[OpenClaw] Already running"); };
  hooks.may_start = [&ops]() -> Result<void> {
    if (!ops.is_installed()) return fail("OpenClaw not bundled. Run 'npm run setup' first.");
    return {};
  };
  hooks.failed = [](const LaunchError& e) {
    if (e.step == LaunchStep::Start) spdlog::info("[OpenClaw] Failed to start: {}", e.text);
    if (e.step == LaunchStep::Ready) spdlog::info("[OpenClaw] Failed to become ready: {}", e.text);
  };
  hooks.before_install = [](OpenClawManager& manager) -> Task<void> {
    if (auto a = co_await ensure_backend_gateway_write_access(); !a)
      spdlog::warn("[OpenClaw] Backend gateway scope bootstrap failed: {}", a.error());
    if (auto pid = manager.get_pid()) spdlog::info("[OpenClaw] Started successfully with PID: Some({})", *pid);
    else spdlog::info("[OpenClaw] Started successfully with PID: None");
  };
  auto launched = co_await launch_gateway(state, ops, std::move(plan), std::move(hooks));
  if (!launched) co_return fail(std::move(launched.error().text));
  co_return true;
}

Task<json> get_openclaw_status() {
  bool running = co_await OpenClawManager::is_running();
  bool installed = OpenClawManager::is_installed();
  json out = json::object();
  out["running"] = running;
  out["installed"] = installed;
  // A running gateway wins over the install check, so one that answers is "running" even when
  // `installed` is false.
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
  if (!co_await wait_for_port_release(real_gateway_ops()))
    co_return fail("已尝试强制关闭进程 " + list + "，但 " + port + " 端口仍被占用");
  co_return "已强制关闭占用 " + port + " 端口的进程: " + list;
}

// Tells the live main session which model to use. Blank ids and an absent or unconnected client
// count as success, since there is nothing to update; only a request that was sent and failed
// returns an error.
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
  // Provider "custom" and model "m1" give the reference "custom/m1".
  std::string reference = fmt::format("{}/{}", provider, model);
  json params{{"key", gateway::kMainSessionKey}, {"model", reference}};
  auto patched = co_await client->request(gateway::kMethodSessionsPatch, std::move(params));
  if (!patched) co_return fail(patched.error());
  spdlog::info("[ModelConfig] Main session synced to model via gateway: {}", reference);
  co_return Result<void>{};
}

// The writer and the session sync are passed in, so this function fixes only the order: validate,
// write the file, update the settings, sync the session. An error before the settings step leaves
// the in-memory settings as they were.
AsyncResult<void> set_model_config_with(ModelConfigArgs args, ModelConfigWriter write, MainSessionModelSync sync) {
  // Taken before the setters run: the provider serves as the default for a blank argument, the key
  // and address serve to detect a change.
  const std::string old_provider = get_model_provider_key();
  const std::string old_api_key = get_api_key();
  const std::string old_base_url = get_base_url();

  UserModelConfig next;
  next.provider_key = trimmed_unless_blank(args.provider_key).value_or(old_provider);
  next.model_id = trim(args.model_id);
  if (next.model_id.empty()) co_return fail("model_id is required");
  // A missing or blank name falls back to the trimmed model id, so the name is never empty.
  next.model_name = trimmed_unless_blank(args.model_name).value_or(next.model_id);
  // An empty key or address that the page sends on purpose clears the value.
  next.api_key = args.api_key ? trim(*args.api_key) : get_api_key();
  next.base_url = args.base_url ? trim(*args.base_url) : get_base_url();

  // `next` is copied into the call rather than moved, because the setters below still need it.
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
  // Compared before the setter runs. The log tells only that the key changed, never its value.
  const bool api_key_changed = next.api_key != old_api_key;
  set_api_key(next.api_key);
  if (api_key_changed) spdlog::info("[ModelConfig] api_key updated");
  const bool base_url_changed = next.base_url != old_base_url;
  set_base_url(next.base_url);
  if (base_url_changed) spdlog::info("[ModelConfig] base_url updated");

  // A sync error is returned to the caller, although the file and the settings already hold the
  // new model by then.
  co_return co_await sync(next.provider_key, next.model_id);
}

namespace {

using core::AppHandle;
using core::NoArgs;

// The file work runs inside the task itself, as the page expects it to.
AsyncResult<SkillImportResult> import_skill_body(ImportSkillArgs args, AppHandle) {
  co_return import_skill(args.source_path, args.scope, args.overwrite);
}

// The handle is taken by value and so stays in this coroutine's frame for as long as the state
// obtained from it is in use.
AsyncResult<bool> start_openclaw_body(StartOpenClawArgs args, AppHandle handle) {
  co_return co_await start_openclaw(handle.state<OpenClawState>(), args.callback_port);
}

Task<json> get_openclaw_status_body(NoArgs, AppHandle) { co_return co_await get_openclaw_status(); }

AsyncResult<std::string> force_kill_body(NoArgs, AppHandle) { co_return co_await force_kill_openclaw_port_occupants(); }

AsyncResult<FeishuValidationResult> test_feishu_body(FeishuCredentialsArgs args, AppHandle) {
  co_return co_await test_feishu_connection(std::move(args.app_id), std::move(args.app_secret));
}

AsyncResult<void> save_feishu_body(FeishuCredentialsArgs args, AppHandle) {
  co_return co_await save_feishu_config(std::move(args.app_id), std::move(args.app_secret));
}

}  // namespace

// The strings are the names callers use, so renaming one breaks them. Handlers that return a
// coroutine go through task(), plain functions through sync(); the template argument is the type
// the handler receives its arguments as.
void register_commands(core::Dispatcher& d) {
  d.task<FeishuCredentialsArgs>("test_feishu_connection", test_feishu_body);
  d.task<FeishuCredentialsArgs>("save_feishu_config", save_feishu_body);
  d.task<ImportSkillArgs>("import_skill", import_skill_body);
  d.task<StartOpenClawArgs>("start_openclaw", start_openclaw_body);
  d.task<NoArgs>("get_openclaw_status", get_openclaw_status_body);
  d.task<NoArgs>("force_kill_openclaw_port_occupants", force_kill_body);

  d.sync<NoArgs>("stop_openclaw", [](const NoArgs&, const AppHandle& handle) {
    return stop_openclaw(handle.state<OpenClawState>());
  });
  d.sync<NoArgs>("get_model_config", [](const NoArgs&, const AppHandle&) { return get_model_config(); });
  d.sync<NoArgs>("get_feishu_config", [](const NoArgs&, const AppHandle&) { return get_feishu_config(); });
  d.sync<OpenOfficialWebsiteArgs>("open_official_website",
                                  [](const OpenOfficialWebsiteArgs& args, const AppHandle& handle) {
                                    return open_official_website(handle, args.base_url);
                                  });
  d.sync<OfficialProviderArgs>("set_official_model_provider", [](const OfficialProviderArgs& args, const AppHandle&) {
    return set_official_provider_config(args.api_key, args.base_url);
  });
  d.sync<OfficialModelsArgs>("set_official_model_provider_models",
                             [](const OfficialModelsArgs& args, const AppHandle&) {
                               return set_official_provider_models(args.models);
                             });
  // A request without a provider key is stored under "custom"; a key that is present but empty is
  // passed on as it is.
  d.sync<CustomModelArgs>("upsert_custom_model_config", [](const CustomModelArgs& args, const AppHandle&) {
    return upsert_custom_model_config({args.id, args.provider_key.value_or("custom"), args.model_id, args.model_name,
                                       args.api_key, args.base_url});
  });
}

}  // namespace brontal::openclaw
