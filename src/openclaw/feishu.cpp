#include "openclaw/feishu.hpp"

#include <chrono>
#include <cstdint>
#include <limits>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "common/fs.hpp"
#include "common/mask.hpp"
#include "common/strings.hpp"
#include "net/http_client.hpp"
#include "openclaw/config.hpp"
#include "openclaw/gateway_protocol.hpp"

namespace brontal::openclaw {

using namespace std::chrono_literals;

namespace {

constexpr const char* kFeishuApiBase = "https://open.feishu.cn";
constexpr const char* kTokenPath = "/open-apis/auth/v3/tenant_access_token/internal";
constexpr std::size_t kLoggedBodyChars = 1000;

// -1 for anything but a JSON integer that fits in 64 signed bits.
std::int64_t reply_code(const json& reply) {
  // A missing `code` must not read as 0, because 0 is what the interpreter takes for success.
  const json* code = reply.is_object() ? find_member(reply, "code") : nullptr;
  if (!code || !code->is_number_integer()) return -1;
  // Unsigned values need their own range test: 9223372036854775808 is one above the signed maximum
  // and would turn negative in a plain conversion.
  if (code->is_number_unsigned()) {
    auto u = code->get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return -1;
    return static_cast<std::int64_t>(u);
  }
  return code->get<std::int64_t>();
}

// A JSON body is logged with its secrets masked; other text as it came.
std::string loggable_body(const std::string& text) {
  // Masking comes before the cut: a body shortened first would no longer parse as JSON and would
  // be logged unmasked.
  auto parsed = parse_json(text);
  std::string shown = parsed ? to_compact_text(mask_json_secrets(*parsed)) : text;
  return utf8_prefix(shown, kLoggedBodyChars);
}

FeishuValidationResult failed(std::string message) { return {false, std::move(message), std::nullopt}; }

}  // namespace

net::ServiceBase feishu_api_base() { return net::service_base("BRONTAL_FEISHU_BASE_URL", kFeishuApiBase); }

// Judges the reply in layers: HTTP status, then JSON syntax, then the `code` member. The body is
// logged ahead of these tests, so a rejected reply leaves its text in the log too.
FeishuValidationResult interpret_feishu_reply(const net::HttpResponse& response) {
  spdlog::info("[Feishu] Response status: {}", response.status_text());
  std::string text = net::body_text(response);
  spdlog::info("[Feishu] Raw response: {}", loggable_body(text));
  if (!response.success()) return failed("HTTP error: " + response.status_text());
  auto reply = parse_json(text);
  if (!reply) {
    spdlog::error("[Feishu] JSON parse error: {}", reply.error());
    return failed("Invalid JSON response: " + reply.error());
  }
  std::int64_t code = reply_code(*reply);
  spdlog::info("[Feishu] Response code: {}", code);
  // With `msg` "x", code 10003 gives the App ID text and drops `msg`, while code 99 gives "Feishu
  // API error (99): x". An empty object gives "Feishu API error (-1): Unknown error".
  if (code != 0) {
    std::string msg = string_member(*reply, "msg").value_or("Unknown error");
    std::string message = code == 10003   ? std::string("Invalid App ID. Please check and try again.")
                          : code == 10004 ? std::string("Invalid App Secret. Please check and try again.")
                                          : fmt::format("Feishu API error ({}): {}", code, msg);
    spdlog::warn("[Feishu] Validation failed: {}", message);
    return failed(message);
  }
  // The tenant name is returned in `bot_name`; a reply without one is still a success.
  auto tenant = string_member(*reply, "tenant_name");
  spdlog::info("[Feishu] Validation success, tenant: {}", tenant ? "Some(" + debug_quoted(*tenant) + ")" : "None");
  return {true, std::nullopt, tenant};
}

AsyncResult<FeishuValidationResult> test_feishu_connection(std::string app_id, std::string app_secret) {
  spdlog::info("[Feishu] Testing connection for app_id: {}", app_id);
  ordered_json body = ordered_json::object();
  body["app_id"] = trim(app_id);
  body["app_secret"] = trim(app_secret);
  auto base = feishu_api_base();
  net::HttpRequest request;
  request.method = "POST";
  request.url = base.url + kTokenPath;
  request.headers.push_back({"Content-Type", "application/json"});
  request.body = to_compact_text(body);
  request.timeout = 10s;
  request.connect_timeout = 10s;
  // Plain http is allowed only for an overridden base address; the built-in one is https.
  request.allow_http = base.overridden;
  spdlog::info("[Feishu] Calling API: {}", request.url);
  // The lambda captures the request by value, so the job does not depend on the coroutine's
  // locals.
  auto send = [request] { return net::http_request(request); };
  auto response = co_await run_blocking(std::move(send));
  if (!response) {
    spdlog::error("[Feishu] Connection error: {}", response.error());
    co_return Result<FeishuValidationResult>{failed("Connection error: " + response.error())};
  }
  co_return interpret_feishu_reply(*response);
}

Result<void> update_openclaw_feishu_config(const std::string& app_id, const std::string& app_secret) {
  auto path = openclaw_config_path();
  std::lock_guard lock(openclaw_config_lock());
  // Naming "/channels" guarantees that it is an object, null or absent below; indexing a string or
  // an array by key would throw.
  auto doc = load_openclaw_config_for_edit(path, {"/channels"}, [](const std::string& reason) {
    spdlog::warn("[Feishu] {} is not usable ({}), starting from an empty config", gateway::kConfigFileName, reason);
  });
  if (!doc) {
    if (doc.error().read) return fail("Failed to read config: " + doc.error().text);
    return fail("Failed to write config: " + doc.error().text);
  }
  json& config = *doc;
  if (!config.contains("channels") || config["channels"].is_null()) config["channels"] = json::object();
  // The `feishu` entry is replaced whole, so extra members inside it are dropped, while the other
  // channels stay.
  config["channels"]["feishu"] = {
      {"enabled", true},           {"appId", app_id},           {"appSecret", app_secret},
      {"domain", "feishu"},        {"connectionMode", "websocket"}, {"dmPolicy", "pairing"},
      {"groupPolicy", "allowlist"}, {"requireMention", true},
  };
  if (auto w = write_json_file(path, config); !w) return fail("Failed to write config: " + w.error());
  spdlog::info("[Feishu] OpenClaw config updated with feishu channel");
  return {};
}

AsyncResult<void> save_feishu_config(std::string app_id, std::string app_secret) {
  // Trimmed once here, so both files receive the same values.
  FeishuConfig config{trim(app_id), trim(app_secret), true};
  auto job = [config]() -> Result<void> {
    // The gateway configuration is touched only after this write succeeded. If the second step
    // fails, the first file already holds the new pair.
    if (auto w = write_feishu_config_to_file(config); !w) return w;
    return update_openclaw_feishu_config(config.app_id, config.app_secret);
  };
  co_return co_await run_blocking(std::move(job));
}

}  // namespace brontal::openclaw
