#pragma once
// Changing the agent's model: the gateway configuration file, the current selection and the
// gateway's main chat session, in that order.
#include <functional>
#include <optional>
#include <string>

#include "common/json.hpp"
#include "common/runtime.hpp"
#include "openclaw/model_settings.hpp"

namespace brontal::openclaw {

inline constexpr const char* kMainSessionKey = "agent:main:main";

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
