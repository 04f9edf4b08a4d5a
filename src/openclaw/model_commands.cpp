/*
 * Changes the model in fixed steps: complete the request from the current values, hand the result
 * to the writer, store it in the process-wide values, then run the main-session sync. A failed
 * write ends the change before those values are touched. A failed sync comes last and undoes
 * nothing. The writer, the sync and the gateway client are passed in as functions, so all file and
 * network work happens behind them.
 */
#include "openclaw/model_commands.hpp"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "common/strings.hpp"

namespace brontal::openclaw {

namespace {
// Folds absent and blank into one case, so a caller needs a single value_or: " kv " gives "kv",
// while "  " gives nullopt and so the caller's fallback.
std::optional<std::string> trimmed_unless_blank(const std::optional<std::string>& v) {
  if (!v) return std::nullopt;
  std::string t = trim(*v);
  if (t.empty()) return std::nullopt;
  return t;
}
}  // namespace

AsyncResult<void> sync_main_session_model_via(std::optional<MainSessionClient> client, std::string provider_key,
                                              std::string model_id) {
  std::string provider = trim(provider_key);
  std::string model = trim(model_id);
  if (provider.empty() || model.empty()) co_return Result<void>{};
  if (!client) {
    spdlog::info("[ModelConfig] Skip session sync: OpenClaw WebSocket not initialized");
    co_return Result<void>{};
  }
  // Past this check a failed request is an error for the caller, no longer a quiet success.
  if (!co_await client->connected()) {
    spdlog::info("[ModelConfig] Skip session sync: OpenClaw WebSocket not connected");
    co_return Result<void>{};
  }
  std::string reference = fmt::format("{}/{}", provider, model);
  json params{{"key", kMainSessionKey}, {"model", reference}};
  auto patched = co_await client->request("sessions.patch", std::move(params));
  if (!patched) co_return fail(patched.error());
  spdlog::info("[ModelConfig] Main session synced to model via gateway: {}", reference);
  co_return Result<void>{};
}

AsyncResult<void> set_model_config_with(ModelConfigArgs args, ModelConfigWriter write, MainSessionModelSync sync) {
  // Taken before the setters below run; afterwards the change tests would compare the new values
  // with themselves.
  const std::string old_provider = get_model_provider_key();
  const std::string old_api_key = get_api_key();
  const std::string old_base_url = get_base_url();

  UserModelConfig next;
  next.provider_key = trimmed_unless_blank(args.provider_key).value_or(old_provider);
  // The model id has no fallback to the current one: a blank id ends the call before anything is
  // written or set.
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
  // The key and the address are logged only as changed, without their values.
  const bool api_key_changed = next.api_key != old_api_key;
  set_api_key(next.api_key);
  if (api_key_changed) spdlog::info("[ModelConfig] api_key updated");
  const bool base_url_changed = next.base_url != old_base_url;
  set_base_url(next.base_url);
  if (base_url_changed) spdlog::info("[ModelConfig] base_url updated");

  // An error from here reaches the caller although the file and the process-wide values already
  // hold the new model.
  co_return co_await sync(next.provider_key, next.model_id);
}

}  // namespace brontal::openclaw
