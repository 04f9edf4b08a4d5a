#pragma once
// The sign-in QR code as a ready SVG image for the page.
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace brontal::weixin {

struct QrSvg {
  std::string svg;
  int modules = 0;  // symbol width, without the quiet zone
  int pixels = 0;   // image width and height
};

// Level M, the smallest version, a 4-module quiet zone, at least 200 pixels wide; the error is
// the encoder's text.
Result<QrSvg> render_qr_svg(std::string_view text);

// "data:image/svg+xml;base64,..." of the image, or "生成二维码失败: {}".
Result<std::string> generate_qrcode_to_base64(std::string_view text);

}  // namespace brontal::weixin
