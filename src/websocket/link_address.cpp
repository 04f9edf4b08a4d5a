#include "websocket/link_address.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "common/mask.hpp"
#include "common/strings.hpp"
#include "net/ws_address.hpp"

namespace brontal::websocket {

namespace {

std::string fill(std::string_view base, std::uint64_t user_id, std::uint64_t device_id, std::string_view token) {
  return fmt::format("{}/ws/connect?user_id={}&device_id={}&token={}", base, user_id, device_id, token);
}

bool is_loopback_host(std::string host) {
  host = ascii_lower(host);
  if (host == "localhost" || host == "::1") return true;
  // 127.0.0.0/8 written as four decimal parts.
  if (!host.starts_with("127.")) return false;
  auto parts = split(host, '.');
  if (parts.size() != 4) return false;
  for (const auto& part : parts) {
    if (part.empty() || part.size() > 3 || part.find_first_not_of("0123456789") != std::string::npos) return false;
  }
  return true;
}

}  // namespace

std::string percent_encode(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  // Unsigned, so bytes from 0x80 up format as two hex digits: "a+é" in UTF-8 becomes "a%2B%C3%A9".
  for (unsigned char c : value) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else {
      out += fmt::format("%{:02X}", c);
    }
  }
  return out;
}

std::string build_link_address(std::string_view gateway_url, std::uint64_t user_id, std::uint64_t device_id,
                               std::string_view token) {
  return fill(gateway_url, user_id, device_id, percent_encode(token));
}

std::string masked_link_address(std::string_view gateway_url, std::uint64_t user_id, std::uint64_t device_id,
                                std::string_view token) {
  return fill(gateway_url, user_id, device_id, mask_secret(token));
}

Result<void> check_link_scheme(std::string_view address) {
  // Schemes in any case; the address as the connection will read it, so the check and the
  // connection cannot disagree.
  std::string scheme = ascii_lower(address.substr(0, std::min<std::size_t>(address.size(), 6)));
  if (scheme.starts_with("wss://")) return {};
  if (!scheme.starts_with("ws://")) return fail("unsupported URL scheme");
  auto parsed = net::parse_ws_address(address);
  if (!parsed) return fail(parsed.error());
  if (is_loopback_host(parsed->host)) return {};
  return fail("ws:// is refused for a host other than this machine; use wss://");
}

}  // namespace brontal::websocket

namespace brontal::websocket {

std::string redact_token(std::string text, std::string_view token) {
  // An empty search text would match at every position.
  if (token.empty()) return text;
  auto masked = mask_secret(token);
  for (const std::string& form : {std::string(token), percent_encode(token)}) {
    // The search goes on behind the inserted mask, so a mask that contained the token could not be
    // replaced again without end.
    for (auto at = text.find(form); at != std::string::npos; at = text.find(form, at + masked.size()))
      text.replace(at, form.size(), masked);
  }
  return text;
}

}  // namespace brontal::websocket
