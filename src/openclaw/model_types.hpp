#pragma once
// Records of the model-provider store, in memory and as stored under "providers".
#include <optional>
#include <string>
#include <vector>

#include "common/json.hpp"
#include "common/result.hpp"

namespace brontal::openclaw {

// One model of the official provider as the page sends and receives it.
struct KavriOfficialModelConfig {
  std::string model_id;
  std::string model_name;
  bool operator==(const KavriOfficialModelConfig&) const = default;
};

struct KavriOfficialProviderConfig {
  std::string api_key;
  std::string base_url;
  std::vector<KavriOfficialModelConfig> models;
  bool operator==(const KavriOfficialProviderConfig&) const = default;
};

struct KavriCustomModelConfig {
  std::string id;
  std::string provider_key;
  std::string model_id;
  std::string model_name;
  std::string api_key;
  std::string base_url;
  bool operator==(const KavriCustomModelConfig&) const = default;
};

struct KavriModelState {
  std::vector<KavriCustomModelConfig> custom_models;
  std::optional<KavriOfficialProviderConfig> official_provider;
  bool operator==(const KavriModelState&) const = default;
};

// The file form of one model under a provider key.
struct KavriStoredModelConfig {
  std::string id;
  std::string model_id;
  std::string model_name;
  std::string api_key;
  std::string base_url;
  bool operator==(const KavriStoredModelConfig&) const = default;
};

struct KavriStoredProviderConfig {
  std::string api_key;
  std::string base_url;
  std::vector<KavriStoredModelConfig> models;
  bool operator==(const KavriStoredProviderConfig&) const = default;
};

// Both keys required, other keys ignored; [model_id, model_name] is accepted too.
Result<KavriOfficialModelConfig> decode_official_model(const json& value);
Result<std::vector<KavriOfficialModelConfig>> decode_official_model_list(const json& value);

// Stored records: strings where present (null is a wrong type), other keys ignored, or an
// array of the fields in order with the optional trailing ones left out.
Result<KavriStoredModelConfig> decode_stored_model(const json& value);
Result<KavriStoredProviderConfig> decode_stored_provider(const json& value);

ordered_json to_json(const KavriOfficialModelConfig& m);
ordered_json to_json(const KavriOfficialProviderConfig& p);
ordered_json to_json(const KavriCustomModelConfig& m);
// Empty api_key and base_url of a model are left out; a provider writes all three keys.
json to_stored_json(const KavriStoredModelConfig& m);
json to_stored_json(const KavriStoredProviderConfig& p);

}  // namespace brontal::openclaw
