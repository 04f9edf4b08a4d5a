#include "openclaw/model_types.hpp"

namespace brontal::openclaw {

Result<KavriOfficialModelConfig> decode_official_model(const json& value) {
  auto r = RecordReader::open(value, "KavriOfficialModelConfig", {"model_id", "model_name"});
  if (!r) return fail(r.error());
  auto id = r->req_string("model_id");
  if (!id) return fail(id.error());
  auto name = r->req_string("model_name");
  if (!name) return fail(name.error());
  return KavriOfficialModelConfig{std::move(*id), std::move(*name)};
}

Result<std::vector<KavriOfficialModelConfig>> decode_official_model_list(const json& value) {
  if (!value.is_array()) return fail(invalid_type(value, "a sequence"));
  std::vector<KavriOfficialModelConfig> out;
  for (const auto& item : value) {
    auto m = decode_official_model(item);
    if (!m) return fail(m.error());
    out.push_back(std::move(*m));
  }
  return out;
}

ordered_json to_json(const KavriOfficialModelConfig& m) {
  ordered_json j = ordered_json::object();
  j["model_id"] = m.model_id;
  j["model_name"] = m.model_name;
  return j;
}

}  // namespace brontal::openclaw
