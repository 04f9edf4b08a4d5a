#pragma once
// The gateway configuration file ".openclaw.json", the gateway token and "feishu.json".
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.hpp"
#include "common/record.hpp"
#include "common/result.hpp"
#include "core/app_handle.hpp"

namespace brontal::net {
class WebUrl;
}

namespace brontal::openclaw {

inline constexpr const char* kShortSystemPrompt = "请使用中文进行所有对话和回复。";
// clang-format off
inline constexpr const char* kLongSystemPrompt = "请使用中文进行所有对话和回复。用户的默认语言是中文，所以你应该始终使用中文进行交流，除非用户明确要求使用其他语言。";
// clang-format on

std::filesystem::path openclaw_config_path();  // ".openclaw.json" in the product data directory
std::filesystem::path feishu_config_path();    // "feishu.json" in the product data directory

json build_config_json(const std::filesystem::path& workspace, const std::string& token,
                       const std::string& provider_key, const std::string& model_id, const std::string& model_name,
                       const std::string& api_key, const std::string& base_url,
                       const std::optional<std::string>& system_prompt);
void preserve_existing_config_sections(const json& existing, json& fresh);
void merge_missing_recursive(json& target, const json& source);

// Any JSON value in the file, or an empty object when missing, unreadable or not JSON.
json read_openclaw_config_json(const std::filesystem::path& path);
// The gateway's credentials in a configuration value, as written: `gateway.auth.token` and
// `gateway.auth.password`, each when it is a string. Every reader of the token goes through
// here and applies its own rule: trimmed and not blank for the host, as it stands for the client.
struct GatewayAuth {
  std::optional<std::string> token;
  std::optional<std::string> password;
};
GatewayAuth read_gateway_auth(const json& config);

// The trimmed, non-blank token of the file, or why there is none.
Result<std::string> read_gateway_auth_token_from_config(const std::filesystem::path& path);
std::string generate_gateway_token();

// Every writer of ".openclaw.json" in this process holds this lock from its read to its write,
// so no edit is lost to another one.
std::mutex& openclaw_config_lock();

// ".openclaw.json" for an edit, with the caller holding `openclaw_config_lock()`: a missing file or
// JSON null is an empty object; a file that cannot be read is an error (it must not be replaced);
// one that is not JSON, or whose top level or a member at `object_members` (JSON pointers) is
// neither an object nor null, is moved aside as ".openclaw.json.corrupt-<UTC time>" and
// `on_unusable` gets the reason before an empty object is returned.
struct ConfigEditError {
  bool read = true;  // false: moving the unusable file aside failed
  std::string text;
};
std::expected<json, ConfigEditError> load_openclaw_config_for_edit(
    const std::filesystem::path& path, std::initializer_list<const char*> object_members,
    const std::function<void(const std::string& reason)>& on_unusable);

// Writes a free JSON value whole: sorted keys, two-space indent, no final newline, 0600.
Result<void> write_json_file(const std::filesystem::path& path, const json& value);

struct FeishuConfig {
  std::string app_id;
  std::string app_secret;
  bool enabled = false;
  static constexpr auto fields =
      record::table("FeishuConfig", record::field("appId", &FeishuConfig::app_id),
                    record::field("appSecret", &FeishuConfig::app_secret), record::field("enabled", &FeishuConfig::enabled))
          .object_only();
  bool operator==(const FeishuConfig&) const = default;
};
using record::to_json;
// All three members required, other members ignored, a member given twice refused.
Result<FeishuConfig> decode_feishu_config(std::string_view text);
Result<void> write_feishu_config_to_file(const FeishuConfig& config);
std::optional<FeishuConfig> get_feishu_config();

// An http or https address on this machine (127.0.0.1, [::1], localhost).
bool is_loopback_web_address(const net::WebUrl& url);
// Opens the address; the gateway token goes into the query of a loopback address only.
Result<std::string> open_official_website(const core::AppHandle& handle, const std::string& base_url);

}  // namespace brontal::openclaw
