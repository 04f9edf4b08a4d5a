#pragma once
// The five process-wide values of the current model selection.
#include <optional>
#include <string>

#include "common/json.hpp"

namespace brontal::openclaw {

struct UserModelConfig {
  std::string provider_key;
  std::string model_id;
  std::string model_name;
  std::string api_key;
  std::string base_url;
  bool operator==(const UserModelConfig&) const = default;
};

std::string get_model_provider_key();
std::string get_model_id();
std::string get_model_name();
std::string get_api_key();
std::string get_base_url();
void set_model_provider_key(std::string v);
void set_model_id(std::string v);
void set_model_name(std::string v);
void set_api_key(std::string v);
void set_base_url(std::string v);

void apply_model_settings(UserModelConfig config);
// The start-up load: ".openclaw.json", else the provider store, else the defaults.
void load_model_settings_from_openclaw();
// The selection as ".openclaw.json" describes it; absent only when the file does not exist.
std::optional<UserModelConfig> read_user_model_config();
// The answer of the page's `get_model_config`: the selection and the provider store.
json get_model_config();

}  // namespace brontal::openclaw
