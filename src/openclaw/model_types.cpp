/*
 * Translates the model records to and from JSON. The decoders build on each other, a provider
 * calling the model decoder for each list item, and hand the first error straight up, so a caller
 * gets a complete record or none. Values are taken as written, without trimming or checks for
 * duplicates. On the way out there are two forms: to_json writes every member, to_stored_json
 * leaves out a model's empty key and address.
 */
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

// One bad item fails the whole list, and the items decoded before it are discarded. An empty array
// is a valid, empty list.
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

namespace {
// An optional text field: absent gives the default; null or another type is an error.
Result<std::string> opt_text(const RecordReader& r, std::string_view field) {
  // The result has two layers: the outer one carries a type error, the inner one says whether the
  // field was there. Only the inner one may turn into a default.
  auto v = r.opt_string(field, false);
  if (!v) return fail(v.error());
  return v->value_or("");
}
}  // namespace

// The id and both model texts must be present, while key and address may be missing. A missing one
// becomes "", which the store reads as "use the provider's value".
Result<KavriStoredModelConfig> decode_stored_model(const json& value) {
  auto r = RecordReader::open(value, "KavriStoredModelConfig", {"id", "model_id", "model_name", "api_key", "base_url"});
  if (!r) return fail(r.error());
  KavriStoredModelConfig m;
  auto id = r->req_string("id");
  if (!id) return fail(id.error());
  auto model_id = r->req_string("model_id");
  if (!model_id) return fail(model_id.error());
  auto name = r->req_string("model_name");
  if (!name) return fail(name.error());
  auto key = opt_text(*r, "api_key");
  if (!key) return fail(key.error());
  auto url = opt_text(*r, "base_url");
  if (!url) return fail(url.error());
  return KavriStoredModelConfig{std::move(*id), std::move(*model_id), std::move(*name), std::move(*key),
                                std::move(*url)};
}

// All fields of a provider are optional, so an empty object decodes to a provider with blank key
// and address and no models.
Result<KavriStoredProviderConfig> decode_stored_provider(const json& value) {
  auto r = RecordReader::open(value, "KavriStoredProviderConfig", {"api_key", "base_url", "models"});
  if (!r) return fail(r.error());
  KavriStoredProviderConfig p;
  auto key = opt_text(*r, "api_key");
  if (!key) return fail(key.error());
  auto url = opt_text(*r, "base_url");
  if (!url) return fail(url.error());
  p.api_key = std::move(*key);
  p.base_url = std::move(*url);
  // A missing list leaves the models empty, but a value that is present and not an array is an
  // error.
  if (const json* models = r->get("models")) {
    if (!models->is_array()) return fail(invalid_type(*models, "a sequence"));
    for (const auto& item : *models) {
      auto m = decode_stored_model(item);
      if (!m) return fail(m.error());
      p.models.push_back(std::move(*m));
    }
  }
  return p;
}

// An ordered_json object keeps its members in the order they are added, so the order of these
// assignments is the order in the output. The two overloads below depend on it too.
ordered_json to_json(const KavriOfficialModelConfig& m) {
  ordered_json j = ordered_json::object();
  j["model_id"] = m.model_id;
  j["model_name"] = m.model_name;
  return j;
}

ordered_json to_json(const KavriOfficialProviderConfig& p) {
  ordered_json j = ordered_json::object();
  j["api_key"] = p.api_key;
  j["base_url"] = p.base_url;
  // Set to an array before the loop, so a provider without models gives [] instead of lacking the
  // member.
  j["models"] = ordered_json::array();
  for (const auto& m : p.models) j["models"].push_back(to_json(m));
  return j;
}

ordered_json to_json(const KavriCustomModelConfig& m) {
  ordered_json j = ordered_json::object();
  j["id"] = m.id;
  j["provider_key"] = m.provider_key;
  j["model_id"] = m.model_id;
  j["model_name"] = m.model_name;
  j["api_key"] = m.api_key;
  j["base_url"] = m.base_url;
  return j;
}

json to_stored_json(const KavriStoredModelConfig& m) {
  json j = json::object();
  j["id"] = m.id;
  j["model_id"] = m.model_id;
  j["model_name"] = m.model_name;
  // Leaving out an empty value loses nothing, because decode_stored_model turns the missing field
  // back into "". A model with an address but no key is written with four members: id, model_id,
  // model_name and base_url.
  if (!m.api_key.empty()) j["api_key"] = m.api_key;
  if (!m.base_url.empty()) j["base_url"] = m.base_url;
  return j;
}

// Unlike in its models, an empty key or address is written out here, so the provider object has
// the same three members whatever its values.
json to_stored_json(const KavriStoredProviderConfig& p) {
  json j = json::object();
  j["api_key"] = p.api_key;
  j["base_url"] = p.base_url;
  j["models"] = json::array();
  for (const auto& m : p.models) j["models"].push_back(to_stored_json(m));
  return j;
}

}  // namespace brontal::openclaw
