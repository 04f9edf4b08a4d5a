#pragma once
// The page's gateway commands: model settings and providers, the gateway process, the start-up
// and the model change, and skill import. What the bodies share with tests is declared here.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "common/json.hpp"
#include "common/runtime.hpp"
#include "openclaw/manager.hpp"
#include "openclaw/model_settings.hpp"

namespace brontal::openclaw {

// Up to 20 probes 100 ms apart while the port answers, then the deciding probe: true when the
// port still answers.
Task<bool> port_still_answers_after_wait();

// Destroys a manager (which stops its gateway, blocking) on the pool for blocking work.
Task<void> dispose_manager(std::unique_ptr<OpenClawManager> manager);

AsyncResult<bool> start_openclaw(OpenClawState& state, std::uint16_t callback_port);
Task<json> get_openclaw_status();
AsyncResult<std::string> force_kill_openclaw_port_occupants();

// Changing the agent's model: the gateway configuration file, the current selection and the
// gateway's main chat session, in that order.
struct ModelConfigArgs {
  std::optional<std::string> provider_key;
  std::string model_id;
  std::optional<std::string> model_name;
  std::optional<std::string> api_key;
  std::optional<std::string> base_url;
};

// The gateway client as the main-session sync sees it.
struct MainSessionClient {
  std::function<Task<bool>()> connected;
  std::function<AsyncResult<json>(std::string method, json params)> request;
};

// Patches "agent:main:main" to "{provider}/{model}" when a connected client exists; a blank
// value, no client or no connection is a quiet success.
AsyncResult<void> sync_main_session_model_via(std::optional<MainSessionClient> client, std::string provider_key,
                                              std::string model_id);

using ModelConfigWriter = std::function<AsyncResult<void>(UserModelConfig)>;
using MainSessionModelSync = std::function<AsyncResult<void>(std::string provider_key, std::string model_id)>;

// `set_model_config` over its two outside effects: the file writer (always with overwrite) and
// the main-session sync.
AsyncResult<void> set_model_config_with(ModelConfigArgs args, ModelConfigWriter write, MainSessionModelSync sync);

}  // namespace brontal::openclaw
