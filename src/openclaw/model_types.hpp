#pragma once
// Records of the model-provider store, in memory and as stored under "providers".
#include <optional>
#include <string>
#include <vector>

#include "common/json.hpp"
#include "common/record.hpp"
#include "common/result.hpp"

namespace brontal::openclaw {

// One model of the official provider as the page sends and receives it; both keys required.
struct KavriOfficialModelConfig {
  std::string model_id;
  std::string model_name;
  static constexpr auto fields =
      record::table("KavriOfficialModelConfig", record::field("model_id", &KavriOfficialModelConfig::model_id),
                    record::field("model_name", &KavriOfficialModelConfig::model_name));
  bool operator==(const KavriOfficialModelConfig&) const = default;
};

struct KavriOfficialProviderConfig {
  std::string api_key;
  std::string base_url;
  std::vector<KavriOfficialModelConfig> models;
  static constexpr auto fields =
      record::table("KavriOfficialProviderConfig", record::field("api_key", &KavriOfficialProviderConfig::api_key),
                    record::field("base_url", &KavriOfficialProviderConfig::base_url),
                    record::field("models", &KavriOfficialProviderConfig::models));
  bool operator==(const KavriOfficialProviderConfig&) const = default;
};

struct KavriCustomModelConfig {
  std::string id;
  std::string provider_key;
  std::string model_id;
  std::string model_name;
  std::string api_key;
  std::string base_url;
  static constexpr auto fields =
      record::table("KavriCustomModelConfig", record::field("id", &KavriCustomModelConfig::id),
                    record::field("provider_key", &KavriCustomModelConfig::provider_key),
                    record::field("model_id", &KavriCustomModelConfig::model_id),
                    record::field("model_name", &KavriCustomModelConfig::model_name),
                    record::field("api_key", &KavriCustomModelConfig::api_key),
                    record::field("base_url", &KavriCustomModelConfig::base_url));
  bool operator==(const KavriCustomModelConfig&) const = default;
};

struct KavriModelState {
  std::vector<KavriCustomModelConfig> custom_models;
  std::optional<KavriOfficialProviderConfig> official_provider;
  bool operator==(const KavriModelState&) const = default;
};

// The file form of one model under a provider key. Stored records take strings where present
// (null is a wrong type), or an array of the fields in order with the optional trailing ones
// left out; an empty api_key or base_url of a model is not written.
struct KavriStoredModelConfig {
  std::string id;
  std::string model_id;
  std::string model_name;
  std::string api_key;
  std::string base_url;
  static constexpr auto fields = record::table(
      "KavriStoredModelConfig", record::field("id", &KavriStoredModelConfig::id),
      record::field("model_id", &KavriStoredModelConfig::model_id),
      record::field("model_name", &KavriStoredModelConfig::model_name),
      record::field("api_key", &KavriStoredModelConfig::api_key, record::optional | record::omit_empty),
      record::field("base_url", &KavriStoredModelConfig::base_url, record::optional | record::omit_empty));
  bool operator==(const KavriStoredModelConfig&) const = default;
};

struct KavriStoredProviderConfig {
  std::string api_key;
  std::string base_url;
  std::vector<KavriStoredModelConfig> models;
  static constexpr auto fields = record::table(
      "KavriStoredProviderConfig", record::field("api_key", &KavriStoredProviderConfig::api_key, record::optional),
      record::field("base_url", &KavriStoredProviderConfig::base_url, record::optional),
      record::field("models", &KavriStoredProviderConfig::models, record::optional));
  bool operator==(const KavriStoredProviderConfig&) const = default;
};

using record::to_json;

}  // namespace brontal::openclaw
