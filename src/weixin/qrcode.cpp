/*
 * Turns text into a black-on-white SVG QR code and wraps that image as a data URL. The encoder's
 * module grid becomes one SVG path drawn in module units, and the viewBox scales it to the pixel
 * size.
 */
#include "weixin/qrcode.hpp"

#include <cerrno>
#include <memory>

#include <fmt/format.h>
#include <qrencode.h>

#include "common/fs.hpp"
#include "common/strings.hpp"

namespace brontal::weixin {

namespace {

constexpr int kQuietZone = 4;
constexpr int kMinPixels = 200;

}  // namespace

Result<QrSvg> render_qr_svg(std::string_view text) {
  // The encoder stops at the first NUL byte; such text would silently lose its tail.
  if (text.find('\0') != std::string_view::npos) return fail("text holds a NUL byte");
  std::string owned(text);
  // Cleared so that a value left by an earlier call is not taken for the encoder's error.
  errno = 0;
  std::unique_ptr<QRcode, decltype(&QRcode_free)> code(QRcode_encodeString(owned.c_str(), 0, QR_ECLEVEL_M, QR_MODE_8, 1),
                                                        &QRcode_free);
  if (!code) return fail(errno == ERANGE ? std::string("data too long") : errno_text(errno ? errno : EINVAL));
  const int n = code->width;
  const int span = n + 2 * kQuietZone;
  // Rounds up to whole pixels per module: 21 modules give a span of 29, (200 + 28) / 29 = 7, and
  // an image of 203 pixels.
  const int unit = std::max(1, (kMinPixels + span - 1) / span);
  QrSvg out;
  out.modules = n;
  out.pixels = span * unit;
  std::string path;
  // The low bit of a module byte marks it dark; each dark module becomes a closed 1x1 square
  // shifted by the quiet zone.
  for (int y = 0; y < n; ++y)
    for (int x = 0; x < n; ++x)
      if (code->data[y * n + x] & 1) path += fmt::format("M{} {}h1v1h-1z", x + kQuietZone, y + kQuietZone);
  out.svg = fmt::format(
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<svg xmlns=\"http://www.w3.org/2000/svg\" version=\"1.1\" width=\"{0}\" height=\"{0}\" viewBox=\"0 0 {1} {1}\" "
      "shape-rendering=\"crispEdges\"><rect width=\"{1}\" height=\"{1}\" fill=\"#ffffff\"/>"
      "<path fill=\"#000000\" d=\"{2}\"/></svg>\n",
      out.pixels, span, path);
  return out;
}

Result<std::string> generate_qrcode_to_base64(std::string_view text) {
  auto image = render_qr_svg(text);
  if (!image) return fail("生成二维码失败: " + image.error());
  return "data:image/svg+xml;base64," + base64_encode(image->svg);
}

}  // namespace brontal::weixin
