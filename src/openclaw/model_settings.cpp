// Placeholder until the model settings land.
#include "openclaw/model_settings.hpp"

namespace brontal::openclaw {
std::string get_model_provider_key() { return "kv"; }
std::string get_model_id() { return ""; }
std::string get_model_name() { return ""; }
std::string get_api_key() { return ""; }
std::string get_base_url() { return ""; }
void set_model_provider_key(std::string) {}
void set_model_id(std::string) {}
void set_model_name(std::string) {}
void set_api_key(std::string) {}
void set_base_url(std::string) {}
void apply_model_settings(UserModelConfig) {}
void load_model_settings_from_openclaw() {}
std::optional<UserModelConfig> read_user_model_config() { return std::nullopt; }
}  // namespace brontal::openclaw
