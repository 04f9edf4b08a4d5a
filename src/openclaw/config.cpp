/*
 * Builds, reads and rewrites the gateway's configuration file, keeps the Feishu settings beside
 * it, and opens the website with the gateway token where that is allowed. A fresh configuration is
 * built whole, then sections of the old one can be merged under it so that fresh values win. Reads
 * come in three strengths: one that falls back to an empty object, one that reports each failure,
 * and one for edits that moves an unusable file aside. The functions here do not take the
 * configuration lock themselves, so a caller that loads, edits and writes has to hold it
 * throughout.
 */
#include "openclaw/config.hpp"

#include <spdlog/spdlog.h>

#include "common/clock.hpp"
#include "common/fs.hpp"
#include "common/mask.hpp"
#include "common/strings.hpp"
#include "common/uuid.hpp"
#include "core/paths.hpp"
#include "net/url.hpp"
#include "openclaw/gateway_protocol.hpp"

namespace brontal::openclaw {

std::filesystem::path openclaw_config_path() { return core::product_data_dir() / gateway::kConfigFileName; }
std::filesystem::path feishu_config_path() { return core::product_data_dir() / gateway::kFeishuFileName; }

namespace {
// The model-id form: what follows the first "/", trimmed.
std::string model_id_form(std::string_view raw) {
  // Only the first slash splits: "a/b/c" gives "b/c", a name without a slash is kept whole, and
  // "a/" gives an empty id.
  size_t slash = raw.find('/');
  return trim(slash == std::string_view::npos ? raw : raw.substr(slash + 1));
}
}  // namespace

json build_config_json(const std::filesystem::path& workspace, const std::string& token,
                       const std::string& provider_key, const std::string& model_id, const std::string& model_name,
                       const std::string& api_key, const std::string& base_url,
                       const std::optional<std::string>& system_prompt) {
  // The provider key comes from its own argument, never from the prefix of the model id. With key
  // "custom" and model "foo/bar", the id is "bar" and the primary model becomes "custom/bar".
  std::string pk = trim(provider_key);
  if (pk.empty()) pk = gateway::kOfficialProviderKey;
  std::string id = model_id_form(model_id);
  std::string name = trim(model_name);
  if (name.empty()) name = id;
  // Only an absent prompt takes the short default; an empty one that was passed is written as it
  // is.
  std::string prompt = system_prompt ? *system_prompt : std::string(kShortSystemPrompt);

  json providers = json::object();
  // An empty id leaves out both the provider entry and the primary model below, so the file never
  // names a model that has no provider entry. The two conditions have to stay the same.
  if (!id.empty()) {
    providers[pk] = {
        {"api", "openai-completions"},
        {"apiKey", trim(api_key)},
        {"baseUrl", trim(base_url)},
        {"models", json::array({{{"id", id}, {"input", json::array({"text", "image"})}, {"name", name}}})},
    };
  }

  json defaults = json::object();
  defaults["compaction"] = {{"memoryFlush", {{"systemPrompt", prompt}}}};
  defaults["maxConcurrent"] = 4;
  // This prefix must equal the key used in providers, since the reference is made of provider and
  // id.
  if (!id.empty()) defaults["model"] = {{"primary", pk + "/" + id}};
  defaults["subagents"] = {{"maxConcurrent", 8}};
  defaults["workspace"] = path_text(workspace);

  json origins = json::array();
  for (const char* o : gateway::kControlUiOrigins) origins.push_back(o);

  json config = json::object();
  config["agents"] = {{"defaults", defaults}};
  config["channels"] = json::object();
  config["gateway"] = {
      {"auth", {{"mode", "token"}, {"token", token}}},
      {"bind", "loopback"},
      {"controlUi", {{"allowedOrigins", origins}, {"dangerouslyDisableDeviceAuth", true}}},
      {"http", {{"endpoints", {{"chatCompletions", {{"enabled", true}}}}}}},
      {"mode", "local"},
      {"port", gateway::kPort},
      {"tailscale", {{"mode", "off"}, {"resetOnExit", false}}},
  };
  config["messages"] = {{"ackReactionScope", "group-mentions"}};
  config["models"] = {{"mode", "merge"}, {"providers", providers}};
  config["plugins"] = {{"entries", json::object()}, {"slots", {{"memory", "none"}}}};
  config["session"] = {{"dmScope", "per-channel-peer"}};
  config["skills"] = {{"install", {{"nodeManager", "npm"}}}};
  return config;
}

// Fills gaps in target and never overwrites. Target {"a":{"x":1}} with source
// {"a":{"x":2,"y":3},"b":4} becomes {"a":{"x":1,"y":3},"b":4}. A key that is present counts as set
// even when its value is null, and arrays are kept whole, not joined.
void merge_missing_recursive(json& target, const json& source) {
  if (!target.is_object() || !source.is_object()) return;
  for (auto it = source.begin(); it != source.end(); ++it) {
    auto found = target.find(it.key());
    if (found != target.end())
      merge_missing_recursive(*found, it.value());
    else
      target[it.key()] = it.value();
  }
}

void preserve_existing_config_sections(const json& existing, json& fresh) {
  if (!existing.is_object() || !fresh.is_object()) return;
  // The gateway, models and session sections are not in this list, so they come from the fresh
  // configuration alone. A listed section may bring back old values the fresh one leaves out: with
  // no new model, the old agents.defaults.model stays.
  for (const char* key : {"agents", "channels", "messages", "plugins", "skills", "tools", "approvals"}) {
    auto old = existing.find(key);
    if (old == existing.end()) continue;
    auto cur = fresh.find(key);
    if (cur != fresh.end())
      merge_missing_recursive(*cur, *old);
    else
      fresh[key] = *old;
  }
}

// A missing, unreadable or unparsable file looks like an empty one here, so the result can't show
// whether there is something to lose by overwriting. Valid JSON that is not an object is returned
// as it stands.
json read_openclaw_config_json(const std::filesystem::path& path) {
  auto text = read_file(path);
  if (!text) return json::object();
  auto v = parse_json(*text);
  return v ? *v : json::object();
}

GatewayAuth read_gateway_auth(const json& config) {
  return {string_at(config, "/gateway/auth/token"), string_at(config, "/gateway/auth/password")};
}

Result<std::string> read_gateway_auth_token_from_config(const std::filesystem::path& path) {
  auto text = read_file(path);
  if (!text) return fail("Failed to read OpenClaw config " + path_text(path) + ": " + text.error());
  // Reading as text fails on bytes that are not UTF-8, before any parsing.
  if (!is_valid_utf8(*text))
    return fail("Failed to read OpenClaw config " + path_text(path) + ": stream did not contain valid UTF-8");
  auto v = parse_json(*text);
  if (!v) return fail("Failed to parse OpenClaw config " + path_text(path) + ": " + v.error());
  // A blank token counts as missing, and a good one is returned without surrounding blanks.
  auto token = read_gateway_auth(*v).token;
  if (token && !is_blank(*token)) return trim(*token);
  return fail("Missing gateway.auth.token in OpenClaw config " + path_text(path));
}

// Returns a token without storing it; a new one takes effect only once the caller writes it to the
// configuration. The log gets the masked form in both cases.
std::string generate_gateway_token() {
  // Keep the token the file already carries, so a running gateway keeps accepting it.
  auto existing = read_gateway_auth(read_openclaw_config_json(openclaw_config_path())).token;
  if (existing && !is_blank(*existing)) {
    spdlog::info("[OpenClaw] Using existing gateway token: {}", mask_secret(*existing));
    return *existing;
  }
  std::string token = random_hex(24);
  spdlog::info("[OpenClaw] Generated new gateway token: {}", mask_secret(token));
  return token;
}

std::mutex& openclaw_config_lock() {
  // A function-local static is initialised once, even with concurrent first calls, and gives all
  // callers the same mutex.
  static std::mutex lock;
  return lock;
}

// Object_members are JSON pointers to places the edit expects to be objects. A missing or null
// member passes, so the caller still has to create it. No file at all gives an empty object
// without calling on_unusable.
std::expected<json, ConfigEditError> load_openclaw_config_for_edit(
    const std::filesystem::path& path, std::initializer_list<const char*> object_members,
    const std::function<void(const std::string& reason)>& on_unusable) {
  if (!path_exists(path)) return json::object();
  auto text = read_file(path);
  // A file that exists but can't be read is left where it is and reported, since its content may
  // be sound. This error carries true, while a failed move below carries false.
  if (!text) return std::unexpected(ConfigEditError{true, text.error()});
  std::optional<std::string> reason;
  json doc;
  if (auto parsed = parse_json(*text); !parsed) {
    reason = parsed.error();
  } else {
    doc = std::move(*parsed);
    // A file holding just null is treated as empty, not as damaged.
    if (doc.is_null()) doc = json::object();
    if (!doc.is_object()) reason = "top level is " + describe_unexpected(doc);
    for (const char* member : object_members) {
      // Stops at the first problem, which keeps the earliest reason and avoids looking for members
      // in a document that is not an object.
      if (reason) break;
      const json* v = find_pointer(doc, member);
      if (v && !v->is_object() && !v->is_null()) reason = std::string(member) + " is " + describe_unexpected(*v);
    }
  }
  if (!reason) return doc;
  // Other channels, models and approvals live in it: keep the file for the user to mend.
  auto aside = path;
  aside += ".corrupt-" + utc_time_for_file_name();
  auto moved = move_aside(path, aside);
  // Without a completed move the old file is still in place, so returning an empty object would
  // let the caller's write destroy it.
  if (!moved) return std::unexpected(ConfigEditError{false, moved.error()});
  spdlog::warn("[OpenClaw] Unreadable config moved to {}", path_text(*moved));
  // Called only after the move has succeeded and just before the edit goes on from an empty
  // object. The function passed in must not be empty, or this call throws.
  on_unusable(*reason);
  return json::object();
}

Result<void> write_json_file(const std::filesystem::path& path, const json& value) {
  // Mode 0600 limits the file to its owner, as the configuration holds the gateway token and API
  // keys.
  return write_file_atomic(path, to_pretty_text(value), 0600);
}

Result<FeishuConfig> decode_feishu_config(std::string_view text) {
  // A repeated key is refused instead of letting one of the values win silently.
  auto v = parse_json_no_duplicates(text);
  if (!v) return fail(v.error());
  return record::read<FeishuConfig>(*v);
}

Result<void> write_feishu_config_to_file(const FeishuConfig& config) {
  // The directory is created first, as on a first run it may not exist yet.
  if (auto dir = create_dirs(core::product_data_dir()); !dir) return fail("Failed to create config dir: " + dir.error());
  std::string text = to_pretty_text(to_json(config));
  auto path = feishu_config_path();
  if (auto w = write_file_atomic(path, text, 0600); !w) return fail("Failed to write config: " + w.error());
  spdlog::info("[Feishu] Config saved to: \"{}\"", path_text(path));
  return {};
}

std::optional<FeishuConfig> get_feishu_config() {
  auto text = read_file(feishu_config_path());
  if (!text) return std::nullopt;
  auto c = decode_feishu_config(*text);
  if (!c) return std::nullopt;
  return *c;
}

bool is_loopback_web_address(const net::WebUrl& url) {
  if (url.scheme() != "http" && url.scheme() != "https") return false;
  // Whole host names are compared, so "localhost.example.com" does not match. The IPv6 address is
  // compared in its bracketed URL form.
  return url.host() == "127.0.0.1" || url.host() == "[::1]" || url.host() == "localhost";
}

Result<std::string> open_official_website(const core::AppHandle& handle, const std::string& base_url) {
  // The token is read before the address is looked at, so a missing token fails the command for
  // other hosts too, although they never receive it.
  auto token = read_gateway_auth_token_from_config(openclaw_config_path());
  if (!token) return fail(token.error());
  std::string trimmed = trim(base_url);
  if (trimmed.empty()) return fail("Official website URL is empty");
  auto url = net::WebUrl::parse(trimmed);
  if (!url) return fail("Invalid official website URL " + trimmed + ": " + url.error());
  // The token stays on this machine: only the gateway's own loopback page gets it.
  if (is_loopback_web_address(*url)) {
    // Existing token pairs are dropped so that exactly one remains: "?a=1&token=old" becomes
    // "?a=1&token=" followed by the current token. Other pairs keep their order.
    net::QueryPairs kept;
    for (auto& pair : url->query_pairs())
      if (pair.first != "token") kept.push_back(std::move(pair));
    kept.emplace_back("token", *token);
    url->set_query_pairs(kept);
  }
  const std::string& address = url->href();
  if (auto opened = handle.open_url(address); !opened)
    return fail("Failed to open official website " + address + ": " + opened.error());
  return address;
}

}  // namespace brontal::openclaw
