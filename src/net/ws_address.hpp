#pragma once
// Where a WebSocket connects: a ws:// or wss:// address read into its parts.
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace brontal::net {

struct WsAddress {
  bool secure = false;  // wss://
  std::string host;     // as the resolver and the certificate check take it: IPv6 without brackets
  std::string port;     // the given one, else 80 or 443
  std::string target;   // path and query; "/" when the path is empty

  // The Host header: host and port, IPv6 in brackets.
  std::string host_header() const;
};

// Fails with "unsupported URL scheme: {url}" for any other scheme and "invalid URL: {url}" for
// an address without host or with a port out of range.
Result<WsAddress> parse_ws_address(std::string_view url);

}  // namespace brontal::net
