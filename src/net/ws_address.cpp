#include "net/ws_address.hpp"

#include <algorithm>
#include <cctype>

#include <boost/url/parse.hpp>

namespace brontal::net {

namespace urls = boost::urls;

std::string WsAddress::host_header() const {
  bool v6 = host.find(':') != std::string::npos;
  return (v6 ? "[" + host + "]" : host) + ":" + port;
}

Result<WsAddress> parse_ws_address(std::string_view url) {
  auto unsupported = [&] { return fail("unsupported URL scheme: " + std::string(url)); };
  auto invalid = [&] { return fail("invalid URL: " + std::string(url)); };
  auto parsed = urls::parse_uri(url);
  if (!parsed) {
    // Without a readable scheme it is no WebSocket address at all; schemes are case-insensitive.
    std::string head(url.substr(0, std::min<std::size_t>(url.size(), 6)));
    for (char& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    bool ws_scheme = head.starts_with("ws://") || head.starts_with("wss://");
    return ws_scheme ? invalid() : unsupported();
  }
  const urls::url_view& u = *parsed;
  WsAddress out;
  if (u.scheme_id() == urls::scheme::ws)
    out.secure = false;
  else if (u.scheme_id() == urls::scheme::wss)
    out.secure = true;
  else
    return unsupported();
  if (!u.has_authority() || u.host_address().empty()) return invalid();
  out.host = u.host_address();
  std::string_view digits = u.has_port() ? std::string_view(u.port()) : std::string_view{};
  std::string_view path = u.encoded_path();
  // Boost.URL 1.81 reads a name that starts like an IPv4 address ("127.0.0.1.example") as that
  // address followed by a path (".example"); a path after an authority starts with "/". The
  // name and port are read again from that text, behind a letter so it cannot pass for an address.
  std::string reread;
  if (!path.empty() && path.front() != '/') {
    if (u.host_type() != urls::host_type::ipv4 || u.has_port()) return invalid();
    auto slash = path.find('/');
    reread = "x" + out.host + std::string(path.substr(0, slash));
    auto again = urls::parse_authority(reread);
    if (!again || again->has_userinfo()) return invalid();
    out.host = std::string(again->host_address()).substr(1);
    digits = again->has_port() ? std::string_view(again->port()) : std::string_view{};
    path = slash == std::string_view::npos ? std::string_view{} : path.substr(slash);
  }
  if (!digits.empty()) {
    if (digits.size() > 5) return invalid();
    unsigned n = 0;
    for (char c : digits) n = n * 10 + static_cast<unsigned>(c - '0');
    if (n > 65535) return invalid();
    out.port = std::to_string(n);
  } else {
    out.port = out.secure ? "443" : "80";
  }
  out.target = path.empty() ? "/" : std::string(path);
  if (u.has_query()) out.target += "?" + std::string(u.encoded_query());
  return out;
}

}  // namespace brontal::net
