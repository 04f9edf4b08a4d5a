/*
 * Talks to the Weixin sign-in service and reads the plugin flag from the gateway configuration.
 * Both requests go through one GET helper, which runs the HTTP call as a blocking job and turns
 * transport and parse failures into error texts. The QR-code reply gets a drawn image added where
 * possible, while the status reply is returned as received. The plugin check reads a local file
 * and reports each failure as "not enabled".
 */
#include "weixin/signin.hpp"

#include <chrono>
#include <system_error>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "common/fs.hpp"
#include "common/mask.hpp"
#include "common/strings.hpp"
#include "net/url.hpp"
#include "openclaw/gateway_protocol.hpp"
#include "weixin/qrcode.hpp"

namespace brontal::weixin {

using namespace std::chrono_literals;

namespace {

constexpr const char* kWeixinApiBase = "https://ilinkai.weixin.qq.com";
constexpr auto kRequestLimit = 30s;

struct Reply {
  json body;
  std::string status;
};

// One GET with its own client; any status with a JSON body is a reply.
AsyncResult<Reply> get_json(std::string url, bool allow_http) {
  // Checked before a request is built, so a malformed base address fails with a text that names
  // it.
  if (!net::WebUrl::parse(url)) co_return fail("请求微信接口失败: invalid URL " + url);
  net::HttpRequest request;
  request.url = std::move(url);
  request.timeout = kRequestLimit;
  request.connect_timeout = kRequestLimit;
  request.allow_http = allow_http;
  auto send = [request] { return net::http_request(request); };
  auto response = co_await run_blocking(std::move(send));
  if (!response) co_return fail("请求微信接口失败: " + response.error());
  auto body = parse_json(response->body);
  if (!body) co_return fail("解析响应失败: " + body.error());
  // The HTTP status is carried along for the log only; callers get an error reply's JSON body like
  // any other.
  co_return Reply{std::move(*body), response->status_text()};
}

// Strict on type: a missing value, the text "0" and the fraction 0.0 all fail.
bool is_integer_zero(const json* v) { return v && v->is_number_integer() && v->get<std::int64_t>() == 0; }

}  // namespace

net::ServiceBase weixin_api_base() { return net::service_base("BRONTAL_WEIXIN_BASE_URL", kWeixinApiBase); }

// Adding the image is best effort. A reply of another shape, a non-zero `ret` or a text that
// cannot be drawn comes back unchanged, so the caller still sees what the service said.
json with_qrcode_image(json reply) {
  if (!reply.is_object()) return reply;
  const json* content = find_member(reply, "qrcode_img_content");
  if (!content || !content->is_string() || content->get_ref<const std::string&>().empty()) return reply;
  if (!is_integer_zero(find_member(reply, "ret"))) return reply;
  auto image = generate_qrcode_to_base64(content->get_ref<const std::string&>());
  if (!image) {
    spdlog::warn("[Weixin] 生成二维码图片失败: {}", image.error());
    return reply;
  }
  reply["qrcode_img_base64"] = std::move(*image);
  spdlog::info("[Weixin] 二维码图片已生成并转为 base64");
  return reply;
}

std::string qrcode_status_url(const std::string& base, const std::string& qrcode) {
  return base + "/ilink/bot/get_qrcode_status?" + net::serialize_form_urlencoded({{"qrcode", qrcode}});
}

AsyncResult<json> get_weixin_qrcode() {
  auto base = weixin_api_base();
  // Plain HTTP is allowed only when the base address was overridden; the built-in one is HTTPS.
  auto reply = co_await get_json(base.url + "/ilink/bot/get_bot_qrcode?bot_type=3", base.overridden);
  if (!reply) co_return fail(reply.error());
  // Only the status is logged here, as the body carries the sign-in code; the status request below
  // logs its body with secrets masked.
  spdlog::info("[Weixin] get_weixin_qrcode response: status={}", reply->status);
  co_return with_qrcode_image(std::move(reply->body));
}

AsyncResult<json> get_weixin_qrcode_status(std::string qrcode) {
  auto base = weixin_api_base();
  auto reply = co_await get_json(qrcode_status_url(base.url, qrcode), base.overridden);
  if (!reply) co_return fail(reply.error());
  spdlog::info("[Weixin] get_weixin_qrcode_status response: status={}, body={}", reply->status,
               to_compact_text(mask_json_secrets(reply->body)));
  co_return std::move(reply->body);
}

bool is_weixin_plugin_enabled_at(const std::filesystem::path& config_path) {
  const char* name = openclaw::gateway::kConfigFileName;
  spdlog::info("[Weixin] 检查插件状态，配置文件路径: {}", debug_quoted(path_text(config_path)));
  std::error_code ec;
  auto st = std::filesystem::status(config_path, ec);
  // A failed lookup, for example through a directory that may not be searched, is treated like a
  // missing file.
  if (ec || st.type() == std::filesystem::file_type::not_found) {
    spdlog::info("[Weixin] {} 不存在，插件未启用", name);
    return false;
  }
  auto text = read_file(config_path);
  // Bad UTF-8 is turned into a read error, so it shares the warning and the false result below.
  if (text && !is_valid_utf8(*text)) text = fail("stream did not contain valid UTF-8");
  if (!text) {
    spdlog::warn("[Weixin] 读取 {} 失败: {}", name, text.error());
    return false;
  }
  auto parsed = parse_json(*text);
  // Logged before the parse check, so that the debug log also records a file that is not JSON;
  // secrets are masked first.
  spdlog::debug("[Weixin] 配置文件内容: {}", parsed ? to_compact_text(mask_json_secrets(*parsed)) : std::string("<not JSON>"));
  if (!parsed) {
    spdlog::warn("[Weixin] 解析 {} 失败", name);
    return false;
  }
  const json* enabled = find_path(*parsed, {"plugins", "entries", "openclaw-weixin", "enabled"});
  bool on = enabled && enabled->is_boolean() && enabled->get<bool>();
  spdlog::info("[Weixin] 插件状态检查: enabled = {}", on ? "true" : "false");
  return on;
}

}  // namespace brontal::weixin
