#pragma once
// The page's gateway commands: model settings and providers, the gateway process, the start-up
// and the model change, and skill import. What the bodies share with tests is declared here,
// with the arguments each command takes.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/json.hpp"
#include "common/record.hpp"
#include "common/runtime.hpp"
#include "core/dispatcher.hpp"
#include "openclaw/manager.hpp"
#include "openclaw/model_settings.hpp"
#include "openclaw/model_types.hpp"

namespace brontal::openclaw {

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
  static constexpr auto fields =
      record::table("ModelConfigArgs", record::field("providerKey", &ModelConfigArgs::provider_key),
                    record::field("modelId", &ModelConfigArgs::model_id),
                    record::field("modelName", &ModelConfigArgs::model_name),
                    record::field("apiKey", &ModelConfigArgs::api_key),
                    record::field("baseUrl", &ModelConfigArgs::base_url));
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

// The arguments of the other commands with arguments.
struct StartOpenClawArgs {
  std::uint16_t callback_port = 0;
  static constexpr auto fields =
      record::table("StartOpenClawArgs", record::field("callbackPort", &StartOpenClawArgs::callback_port));
};

struct ImportSkillArgs {
  std::string source_path;
  std::string scope;
  bool overwrite = false;
  static constexpr auto fields =
      record::table("ImportSkillArgs", record::field("sourcePath", &ImportSkillArgs::source_path),
                    record::field("scope", &ImportSkillArgs::scope),
                    record::field("overwrite", &ImportSkillArgs::overwrite));
};

struct OpenOfficialWebsiteArgs {
  std::string base_url;
  static constexpr auto fields =
      record::table("OpenOfficialWebsiteArgs", record::field("baseUrl", &OpenOfficialWebsiteArgs::base_url));
};

struct OfficialProviderArgs {
  std::string api_key;
  std::string base_url;
  static constexpr auto fields =
      record::table("OfficialProviderArgs", record::field("apiKey", &OfficialProviderArgs::api_key),
                    record::field("baseUrl", &OfficialProviderArgs::base_url));
};

struct OfficialModelsArgs {
  std::vector<KavriOfficialModelConfig> models;
  static constexpr auto fields =
      record::table("OfficialModelsArgs", record::field("models", &OfficialModelsArgs::models));
};

// A missing provider key is "custom".
struct CustomModelArgs {
  std::string id;
  std::optional<std::string> provider_key;
  std::string model_id;
  std::string model_name;
  std::string api_key;
  std::string base_url;
  static constexpr auto fields =
      record::table("CustomModelArgs", record::field("id", &CustomModelArgs::id),
                    record::field("providerKey", &CustomModelArgs::provider_key),
                    record::field("modelId", &CustomModelArgs::model_id),
                    record::field("modelName", &CustomModelArgs::model_name),
                    record::field("apiKey", &CustomModelArgs::api_key),
                    record::field("baseUrl", &CustomModelArgs::base_url));
};

struct FeishuCredentialsArgs {
  std::string app_id;
  std::string app_secret;
  static constexpr auto fields =
      record::table("FeishuCredentialsArgs", record::field("appId", &FeishuCredentialsArgs::app_id),
                    record::field("appSecret", &FeishuCredentialsArgs::app_secret));
};

// Registers the bodies of this module's commands. `bootstrap_openclaw` and `set_model_config`
// also reach the gateway client: openclaw_ws registers those two.
void register_commands(core::Dispatcher& d);

}  // namespace brontal::openclaw
