// Placeholder until the configuration file lands.
#include "openclaw/config.hpp"

#include "app/paths.hpp"
#include "common/fs.hpp"

namespace brontal::openclaw {

std::filesystem::path openclaw_config_path() { return app::product_data_dir() / ".openclaw.json"; }
json build_config_json(const std::filesystem::path&, const std::string&, const std::string&, const std::string&,
                       const std::string&, const std::string&, const std::string&,
                       const std::optional<std::string>&) {
  return json::object();
}
void preserve_existing_config_sections(const json&, json&) {}
void merge_missing_recursive(json&, const json&) {}
json read_openclaw_config_json(const std::filesystem::path& path) {
  auto text = read_file(path);
  if (!text) return json::object();
  auto v = parse_json(*text);
  return v ? *v : json::object();
}
Result<std::string> read_gateway_auth_token_from_config(const std::filesystem::path&) { return fail("not built"); }
std::string generate_gateway_token() { return ""; }
Result<void> write_json_file(const std::filesystem::path& path, const json& value) {
  return write_file_atomic(path, to_pretty_text(value), 0600);
}
ordered_json to_json(const FeishuConfig&) { return ordered_json::object(); }
Result<void> write_feishu_config_to_file(const FeishuConfig&) { return fail("not built"); }
std::optional<FeishuConfig> get_feishu_config() { return std::nullopt; }
Result<std::string> open_official_website(const app::AppHandle&, const std::string&) { return fail("not built"); }

}  // namespace brontal::openclaw
