#pragma once
// The Weixin bot sign-in: the QR code and its status from the sign-in service, and whether the
// gateway configuration has the Weixin plugin on.
#include <filesystem>
#include <string>

#include "common/json.hpp"
#include "common/runtime.hpp"
#include "net/http_client.hpp"

namespace brontal::weixin {

// The sign-in service, or in a test build the setting BRONTAL_WEIXIN_BASE_URL.
net::ServiceBase weixin_api_base();

// The QR-code reply with "qrcode_img_base64" added when `ret` is the integer 0 and
// `qrcode_img_content` a non-empty text that could be drawn.
json with_qrcode_image(json reply);

// The status request's address; the code is percent-encoded.
std::string qrcode_status_url(const std::string& base, const std::string& qrcode);

AsyncResult<json> get_weixin_qrcode();
AsyncResult<json> get_weixin_qrcode_status(std::string qrcode);

// True only for the JSON boolean true at plugins.entries.openclaw-weixin.enabled in the file.
bool is_weixin_plugin_enabled_at(const std::filesystem::path& config_path);

}  // namespace brontal::weixin
