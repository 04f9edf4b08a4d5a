/*
 * Converts between two shapes of the provider store and updates it. In the file, "providers" maps
 * a provider key to a key, an address and models; in memory there is one official provider plus a
 * flat list of custom models that carry their own key and address. Reading decodes, flattens and
 * normalises; writing normalises again and regroups by provider key. The update functions read the
 * whole state, change it and write it back with no lock across the two steps, so updates must run
 * one at a time.
 */
#include "openclaw/model_store.hpp"

#include <spdlog/spdlog.h>

#include <map>
#include <set>

#include "common/clock.hpp"
#include "common/fs.hpp"
#include "common/strings.hpp"
#include "common/uuid.hpp"
#include "core/paths.hpp"
#include "openclaw/config.hpp"
#include "openclaw/gateway_protocol.hpp"

namespace brontal::openclaw {
namespace {

constexpr const char* kDefaultCustomKey = "custom";

std::string key_or_custom(std::string_view key) {
  std::string k = trim(key);
  return k.empty() ? std::string(kDefaultCustomKey) : k;
}

// A blank id gets a fresh random one. An entry stored without an id therefore has a different id
// on each read until a write saves it.
std::string id_or_new(std::string_view id) {
  std::string i = trim(id);
  return i.empty() ? uuid_v4() : i;
}

}  // namespace

// A blank model_id passes through unchanged; rejecting or dropping it is left to the callers. The
// model id is trimmed first because it also serves as the name when that is blank.
KavriCustomModelConfig normalize_custom_model_config(KavriCustomModelConfig m) {
  m.model_id = trim(m.model_id);
  m.model_name = trim(m.model_name);
  if (m.model_name.empty()) m.model_name = m.model_id;
  m.id = id_or_new(m.id);
  m.provider_key = key_or_custom(m.provider_key);
  m.api_key = trim(m.api_key);
  m.base_url = trim(m.base_url);
  return m;
}

KavriOfficialModelConfig normalize_official_model_config(KavriOfficialModelConfig m) {
  m.model_id = trim(m.model_id);
  m.model_name = trim(m.model_name);
  if (m.model_name.empty()) m.model_name = m.model_id;
  return m;
}

// Within one provider the first entry for a model id wins. The ids " m1", "m1" and "" leave a
// single model, "m1".
KavriStoredProviderConfig normalize_stored_provider_config(KavriStoredProviderConfig p) {
  p.api_key = trim(p.api_key);
  p.base_url = trim(p.base_url);
  std::vector<KavriStoredModelConfig> kept;
  std::set<std::string> seen;
  for (auto& m : p.models) {
    m.model_id = trim(m.model_id);
    m.model_name = trim(m.model_name);
    if (m.model_name.empty()) m.model_name = m.model_id;
    m.id = id_or_new(m.id);
    m.api_key = trim(m.api_key);
    m.base_url = trim(m.base_url);
    if (m.model_id.empty() || !seen.insert(m.model_id).second) continue;
    kept.push_back(std::move(m));
  }
  p.models = std::move(kept);
  return p;
}

// Normalising a second time changes nothing, because blank ids have been filled and duplicates are
// gone. This lets both the reader and the writer call it.
KavriModelState normalize_kavri_model_state(KavriModelState s) {
  if (s.official_provider) {
    auto& p = *s.official_provider;
    p.api_key = trim(p.api_key);
    p.base_url = trim(p.base_url);
    std::vector<KavriOfficialModelConfig> kept;
    std::set<std::string> seen;
    for (auto& m : p.models) {
      auto n = normalize_official_model_config(std::move(m));
      if (n.model_id.empty() || !seen.insert(n.model_id).second) continue;
      kept.push_back(std::move(n));
    }
    p.models = std::move(kept);
  }
  std::vector<KavriCustomModelConfig> kept;
  // Custom models are unique by provider key and model id together: "m1" under "a" and "m1" under
  // "b" both stay, a second "m1" under "a" is dropped. This also catches duplicates from two
  // written keys that become equal when trimmed, such as "a" and " a".
  std::set<std::pair<std::string, std::string>> seen;
  for (auto& m : s.custom_models) {
    auto n = normalize_custom_model_config(std::move(m));
    if (n.model_id.empty() || !seen.insert({n.provider_key, n.model_id}).second) continue;
    kept.push_back(std::move(n));
  }
  s.custom_models = std::move(kept);
  return s;
}

Result<KavriModelState> decode_providers_section(const json& providers) {
  if (!providers.is_object()) return fail(invalid_type(providers, "a map"));
  // Decode everything first: one bad entry makes the whole section unreadable.
  std::vector<std::pair<std::string, KavriStoredProviderConfig>> decoded;
  for (auto it = providers.begin(); it != providers.end(); ++it) {  // ascending byte order
    auto p = record::read<KavriStoredProviderConfig>(it.value());
    if (!p) return fail(p.error());
    decoded.emplace_back(it.key(), std::move(*p));
  }
  KavriModelState state;
  for (auto& [written_key, stored] : decoded) {
    std::string key = key_or_custom(written_key);
    auto provider = normalize_stored_provider_config(std::move(stored));
    if (key == gateway::kOfficialProviderKey) {
      // An official entry with no key, address or models counts as not configured, so the state's
      // official_provider stays absent.
      if (provider.api_key.empty() && provider.base_url.empty() && provider.models.empty()) continue;
      KavriOfficialProviderConfig official{provider.api_key, provider.base_url, {}};
      // The official shape has no per-model id, key or address; only the model id and name are
      // carried over.
      for (const auto& m : provider.models) official.models.push_back({m.model_id, m.model_name});
      state.official_provider = std::move(official);
      continue;
    }
    // Each model takes over the provider's key and address where its own are empty: with provider
    // key "k1", a model without a key gets "k1" and one with "k2" keeps it. A custom provider
    // without models leaves no trace in the state, and so none in the next write.
    for (const auto& m : provider.models) {
      state.custom_models.push_back({m.id, key, m.model_id, m.model_name,
                                     m.api_key.empty() ? provider.api_key : m.api_key,
                                     m.base_url.empty() ? provider.base_url : m.base_url});
    }
  }
  return normalize_kavri_model_state(std::move(state));
}

KavriModelState read_kavri_model_state_from(const std::filesystem::path& path) {
  if (!path_exists(path)) return {};
  json root = read_openclaw_config_json(path);
  const json* providers = find_pointer(root, "/providers");
  if (!providers) return {};
  auto state = decode_providers_section(*providers);
  // The decoding error is dropped here; callers see the same empty state as for a missing file.
  // The writer checks the old text itself before replacing it.
  return state ? std::move(*state) : KavriModelState{};
}

KavriModelState read_kavri_model_state() { return read_kavri_model_state_from(core::product_config_path()); }

namespace {

// Whether the file holds something the store would overwrite without being able to read it:
// text that is not a JSON object, or a "providers" value that breaks the reading rules.
bool holds_unreadable_store(const std::string& text) {
  // Blank text holds nothing to lose, so it needs no backup.
  if (trim(text).empty()) return false;
  auto root = parse_json(text);
  if (!root || !root->is_object()) return true;
  const json* providers = find_member(*root, "providers");
  // An object without "providers" is fine as well, because the writer keeps its other members.
  return providers && !decode_providers_section(*providers);
}

}  // namespace

Result<void> write_kavri_model_state_to_kavri_config(const std::filesystem::path& path, const KavriModelState& state) {
  std::optional<std::string> old_text;
  if (auto t = read_file(path)) old_text = std::move(*t);
  json root = json::object();
  // Starting from the old object is what preserves the file's other keys. Text that is no object
  // leaves root empty and is caught by the backup step below.
  if (old_text) {
    if (auto parsed = parse_json(*old_text); parsed && parsed->is_object()) root = std::move(*parsed);
  }

  KavriModelState s = normalize_kavri_model_state(state);
  // Gathers the flat custom list by provider key, so models sharing a key end up in one entry.
  std::map<std::string, KavriStoredProviderConfig> providers;
  if (s.official_provider) {
    auto& entry = providers[gateway::kOfficialProviderKey];
    entry.api_key = s.official_provider->api_key;
    entry.base_url = s.official_provider->base_url;
    for (const auto& m : s.official_provider->models) {
      auto n = normalize_official_model_config(m);
      if (n.model_id.empty()) continue;
      // The model id doubles as the entry's id, which the stored shape requires; decoding ignores
      // it for the official provider. The blank key and address leave those of the provider in
      // charge.
      entry.models.push_back({n.model_id, n.model_id, n.model_name, "", ""});
    }
  }
  for (const auto& m : s.custom_models) {
    // The entry's own key and address stay empty for a custom provider, since decoding has already
    // copied any shared values into the models.
    auto& entry = providers[key_or_custom(m.provider_key)];
    entry.models.push_back({m.id, m.model_id, m.model_name, m.api_key, m.base_url});
  }
  json section = json::object();
  for (const auto& [key, p] : providers) section[key] = json(to_json(p));
  // Replaces the section as a whole, so a provider that is no longer in the state disappears from
  // the file.
  root["providers"] = std::move(section);

  fs::path dir = path.parent_path();
  if (auto made = create_dirs(dir); !made)
    return fail("Failed to create config dir " + path_text(dir) + ": " + made.error());

  // Must come before the write below. If the backup fails, the function returns with the original
  // file still in place.
  if (old_text && holds_unreadable_store(*old_text)) {
    fs::path backup = path;
    backup += ".bak";
    // An earlier backup holds another unreadable store: it stays, this one gets a name of its own.
    if (path_exists(backup)) backup = free_path(backup.string() + "-" + utc_time_for_file_name());
    // The mode limits the copy to its owner, as the text may contain API keys.
    if (auto w = write_file_atomic(backup, *old_text, 0600); !w)
      return fail("Failed to write config " + path_text(backup) + ": " + w.error());
    spdlog::warn("[ModelStore] Unreadable provider store kept in {} before rewriting {}", path_text(backup),
                 path_text(path));
  }

  if (auto w = write_json_file(path, root); !w)
    return fail("Failed to write config " + path_text(path) + ": " + w.error());
  return {};
}

std::optional<UserModelConfig> infer_user_model_config_from_kavri_state() {
  auto state = read_kavri_model_state();
  // The official provider qualifies only with a key, an address and at least one model; its first
  // model is then chosen. Otherwise the first custom model with both key and address is used.
  // Those arrive sorted by provider key, in stored order within a provider.
  if (const auto& p = state.official_provider; p && !p->api_key.empty() && !p->base_url.empty() && !p->models.empty()) {
    const auto& m = p->models.front();
    return UserModelConfig{gateway::kOfficialProviderKey, m.model_id, m.model_name, p->api_key, p->base_url};
  }
  for (const auto& m : state.custom_models) {
    if (!m.api_key.empty() && !m.base_url.empty())
      return UserModelConfig{m.provider_key, m.model_id, m.model_name, m.api_key, m.base_url};
  }
  return std::nullopt;
}

Result<void> upsert_custom_model_config(KavriCustomModelConfig model) {
  auto state = read_kavri_model_state();
  auto n = normalize_custom_model_config(std::move(model));
  // A blank id would be dropped on writing, silently losing the entry it replaces.
  if (n.model_id.empty()) return fail(kModelIdRequiredError);
  // Under "kv" it would read back as an official model without its own key and address.
  if (n.provider_key == gateway::kOfficialProviderKey) return fail(kCustomKeyIsOfficialError);
  // Another entry with the same pair is refused, because normalising would keep the first of the
  // two and silently drop the other. An entry may keep its own pair when edited. A model passed
  // with a blank id has just received a new one, so it can only be an addition.
  for (const auto& m : state.custom_models) {
    if (m.id != n.id && m.provider_key == n.provider_key && m.model_id == n.model_id) return fail(kUpsertConflictError);
  }
  auto same_id = std::find_if(state.custom_models.begin(), state.custom_models.end(),
                              [&](const KavriCustomModelConfig& m) { return m.id == n.id; });
  // An edited model keeps its place; a new one goes to the front, which after the next read means
  // first within its provider.
  if (same_id != state.custom_models.end())
    *same_id = std::move(n);
  else
    state.custom_models.insert(state.custom_models.begin(), std::move(n));
  return write_kavri_model_state_to_kavri_config(core::product_config_path(), normalize_kavri_model_state(state));
}

Result<void> set_official_provider_config(const std::string& api_key, const std::string& base_url) {
  auto state = read_kavri_model_state();
  KavriOfficialProviderConfig p{trim(api_key), trim(base_url), {}};
  // Only the key and address are replaced. If both are blank and there are no models either, the
  // written entry reads back as no official provider.
  if (state.official_provider) p.models = state.official_provider->models;
  state.official_provider = std::move(p);
  return write_kavri_model_state_to_kavri_config(core::product_config_path(), state);
}

Result<void> set_official_provider_models(const std::vector<KavriOfficialModelConfig>& models) {
  auto state = read_kavri_model_state();
  std::vector<KavriOfficialModelConfig> list;
  std::set<std::string> seen;
  for (const auto& m : models) {
    auto n = normalize_official_model_config(m);
    if (n.model_id.empty() || !seen.insert(n.model_id).second) continue;
    list.push_back(std::move(n));
  }
  // The counterpart of the function above: key and address stay, the model list is replaced. An
  // empty list removes all models, and without an official provider one is created with blank key
  // and address.
  if (state.official_provider)
    state.official_provider->models = std::move(list);
  else
    state.official_provider = KavriOfficialProviderConfig{"", "", std::move(list)};
  return write_kavri_model_state_to_kavri_config(core::product_config_path(), state);
}

}  // namespace brontal::openclaw
