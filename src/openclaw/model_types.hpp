#pragma once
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

// Both keys required, other keys ignored; [model_id, model_name] is accepted too.
Result<KavriOfficialModelConfig> decode_official_model(const json& value);
Result<std::vector<KavriOfficialModelConfig>> decode_official_model_list(const json& value);
ordered_json to_json(const KavriOfficialModelConfig& m);

}  // namespace brontal::openclaw
