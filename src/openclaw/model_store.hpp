#pragma once
// The model-provider store: the "providers" section of "brontal.json".
#include <filesystem>
#include <optional>
#include <vector>

#include "common/result.hpp"
#include "openclaw/model_settings.hpp"
#include "openclaw/model_types.hpp"

namespace brontal::openclaw {

inline constexpr const char* kUpsertConflictError = "provider_key + 模型 ID 组合不能重复";
inline constexpr const char* kModelIdRequiredError = "model_id is required";
inline constexpr const char* kCustomKeyIsOfficialError = "自定义模型的 provider_key 不能为 kv";

KavriCustomModelConfig normalize_custom_model_config(KavriCustomModelConfig m);
KavriStoredProviderConfig normalize_stored_provider_config(KavriStoredProviderConfig p);
KavriOfficialModelConfig normalize_official_model_config(KavriOfficialModelConfig m);
KavriModelState normalize_kavri_model_state(KavriModelState s);

// The state a "providers" value describes; an error when the value breaks the reading rules.
Result<KavriModelState> decode_providers_section(const json& providers);
// The normalised store of the file at `path`; a missing or bad store reads as empty.
KavriModelState read_kavri_model_state_from(const std::filesystem::path& path);
// The store of "brontal.json".
KavriModelState read_kavri_model_state();

// Writes the normalised state as "providers", keeping the file's other keys. A section that
// could not be read is first kept in "<file>.bak", or "<file>.bak-<UTC time>" when that exists.
Result<void> write_kavri_model_state_to_kavri_config(const std::filesystem::path& path, const KavriModelState& state);

std::optional<UserModelConfig> infer_user_model_config_from_kavri_state();
Result<void> upsert_custom_model_config(KavriCustomModelConfig model);
Result<void> set_official_provider_config(const std::string& api_key, const std::string& base_url);
Result<void> set_official_provider_models(const std::vector<KavriOfficialModelConfig>& models);

}  // namespace brontal::openclaw
