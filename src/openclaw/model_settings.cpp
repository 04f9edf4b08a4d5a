/*
 * Holds the current model selection as five process-wide texts and fills them at start-up from the
 * gateway's configuration file, or from the provider store when that file does not exist. Reading
 * the file takes the provider from the primary model reference first, since the provider's name
 * decides where the other values are looked up. Values the file lacks come from the stored texts,
 * so a read can depend on what was set before. The page's answer reads both sources afresh on each
 * call.
 */
#include "openclaw/model_settings.hpp"

#include <spdlog/spdlog.h>

#include <mutex>
#include <shared_mutex>

#include "common/fs.hpp"
#include "common/strings.hpp"
#include "openclaw/config.hpp"
#include "openclaw/gateway_protocol.hpp"
#include "openclaw/model_store.hpp"

namespace brontal::openclaw {
namespace {

// One text behind its own reader-writer lock; no lock ever spans two values.
class LockedText {
 public:
  explicit LockedText(std::string initial) : value_(std::move(initial)) {}
  // Returns a copy made under the shared lock, so the caller's text stays valid when another
  // thread calls set.
  std::string get() const {
    std::shared_lock lk(m_);
    return value_;
  }
  void set(std::string v) {
    std::unique_lock lk(m_);
    value_ = std::move(v);
  }

 private:
  mutable std::shared_mutex m_;
  std::string value_;
};

// A function-local static is built on the first call, and C++ makes that thread-safe, so the
// getters work even during the start-up of other globals. The four functions below rely on the
// same.
LockedText& provider_key_value() {
  static LockedText v(gateway::kOfficialProviderKey);
  return v;
}
LockedText& model_id_value() {
  static LockedText v("");
  return v;
}
LockedText& model_name_value() {
  static LockedText v("");
  return v;
}
LockedText& api_key_value() {
  static LockedText v("");
  return v;
}
LockedText& base_url_value() {
  static LockedText v("");
  return v;
}

// Drops the provider part of a reference: "kv/m1" becomes "m1", and "m1" without a slash is only
// trimmed.
std::string model_id_form(std::string_view raw) {
  size_t slash = raw.find('/');
  return trim(slash == std::string_view::npos ? raw : raw.substr(slash + 1));
}

}  // namespace

std::string get_model_provider_key() { return provider_key_value().get(); }
std::string get_model_id() { return model_id_value().get(); }
std::string get_model_name() { return model_name_value().get(); }
std::string get_api_key() { return api_key_value().get(); }
std::string get_base_url() { return base_url_value().get(); }
void set_model_provider_key(std::string v) { provider_key_value().set(std::move(v)); }
void set_model_id(std::string v) { model_id_value().set(std::move(v)); }
void set_model_name(std::string v) { model_name_value().set(std::move(v)); }
void set_api_key(std::string v) { api_key_value().set(std::move(v)); }
void set_base_url(std::string v) { base_url_value().set(std::move(v)); }

// The five locks are taken one after another, so a reader on another thread may meet the new
// provider key beside the old model id.
void apply_model_settings(UserModelConfig config) {
  set_model_provider_key(std::move(config.provider_key));
  set_model_id(std::move(config.model_id));
  set_model_name(std::move(config.model_name));
  set_api_key(std::move(config.api_key));
  set_base_url(std::move(config.base_url));
}

std::optional<UserModelConfig> read_user_model_config() {
  auto path = openclaw_config_path();
  if (!path_exists(path)) return std::nullopt;
  json root = read_openclaw_config_json(path);

  std::string provider_key = gateway::kOfficialProviderKey;
  std::optional<std::string> parsed_model;
  // With "p1/m1" the provider is "p1" and the model "m1". "/m1" and plain "m1" both keep the
  // official provider. A blank or missing reference leaves parsed_model absent.
  if (auto primary = string_at(root, "/agents/defaults/model/primary"); primary && !is_blank(*primary)) {
    std::string ref = trim(*primary);
    size_t slash = ref.find('/');
    if (slash != std::string::npos) {
      std::string before = trim(std::string_view(ref).substr(0, slash));
      if (!before.empty()) provider_key = before;
      parsed_model = model_id_form(std::string_view(ref).substr(slash + 1));
    } else {
      parsed_model = ref;
    }
  }

  // The key goes into the pointers as it is, unescaped.
  std::string base = "/models/providers/" + provider_key;
  UserModelConfig c;
  c.provider_key = provider_key;
  // The id in the provider's first model entry wins over the one in the primary reference; the
  // value in memory is the last resort.
  if (auto id = string_at(root, base + "/models/0/id"))
    c.model_id = model_id_form(*id);
  else if (parsed_model)
    c.model_id = *parsed_model;
  else
    c.model_id = get_model_id();
  // Must follow the model id, which stands in for a missing or blank name.
  if (auto name = string_at(root, base + "/models/0/name"); name && !is_blank(*name))
    c.model_name = *name;
  else
    c.model_name = c.model_id;
  // A key found in the file is taken as it is, without the blank test used for the name; only a
  // missing one comes from memory. The address follows the same rule.
  if (auto key = string_at(root, base + "/apiKey"))
    c.api_key = *key;
  else
    c.api_key = get_api_key();
  if (auto url = string_at(root, base + "/baseUrl"))
    c.base_url = *url;
  else
    c.base_url = get_base_url();
  return c;
}

void load_model_settings_from_openclaw() {
  // The sources are not merged: once the configuration file exists, the provider store is not
  // asked, even if the file lacks some values.
  if (auto c = read_user_model_config()) {
    apply_model_settings(std::move(*c));
    spdlog::info("[ModelConfig] Loaded from {}", gateway::kConfigFileName);
  } else if (auto inferred = infer_user_model_config_from_kavri_state()) {
    apply_model_settings(std::move(*inferred));
    spdlog::info("[ModelConfig] Restored from Kavri local model state");
  } else {
    spdlog::info("[ModelConfig] No {} found, using in-memory defaults", gateway::kConfigFileName);
  }
}

json get_model_config() {
  auto selection = read_user_model_config();
  auto store = read_kavri_model_state();
  // The values are matched to the members by position. All five are strings, so a swapped pair
  // would still compile.
  UserModelConfig c = selection ? *selection
                                : UserModelConfig{get_model_provider_key(), get_model_id(), get_model_name(),
                                                  get_api_key(), get_base_url()};
  json out = json::object();
  out["provider_key"] = c.provider_key;
  out["model_id"] = c.model_id;
  out["model_name"] = c.model_name;
  out["api_key"] = c.api_key;
  out["base_url"] = c.base_url;
  // The page finds both keys in every answer: null stands for no official provider, an empty array
  // for no custom models.
  out["official_provider"] = store.official_provider ? json(to_json(*store.official_provider)) : json(nullptr);
  out["custom_models"] = json::array();
  for (const auto& m : store.custom_models) out["custom_models"].push_back(json(to_json(m)));
  return out;
}

}  // namespace brontal::openclaw
