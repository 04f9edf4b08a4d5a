/*
 * Checks how parse_ws_address splits a WebSocket URL into its parts, and which message it gives
 * when it refuses one. Accepted addresses are compared part by part, including the host header
 * built from them; refused ones are compared by their full error text.
 */
#include "net/ws_address.hpp"

#include <gtest/gtest.h>

namespace brontal::net {
namespace {

// A missing or empty port becomes 80 for ws and 443 for wss, and an empty path becomes "/". The
// fragment and the user part are dropped. An IPv6 host loses its brackets in `host` and gets them
// back in the header, which names the port even when it is the default.
TEST(WsAddress, PartsAndDefaults) {
  struct Case {
    const char* url;
    bool secure;
    const char* host;
    const char* port;
    const char* target;
    const char* host_header;
  } cases[] = {
      {"ws://127.0.0.1:18889", false, "127.0.0.1", "18889", "/", "127.0.0.1:18889"},
      {"ws://localhost", false, "localhost", "80", "/", "localhost:80"},
      {"wss://example.com/api/ws?x=1&y=2", true, "example.com", "443", "/api/ws?x=1&y=2", "example.com:443"},
      {"wss://example.com:8443/p#frag", true, "example.com", "8443", "/p", "example.com:8443"},
      {"ws://[::1]:9000/x", false, "::1", "9000", "/x", "[::1]:9000"},
      {"ws://h:/", false, "h", "80", "/", "h:80"},
      // Names that begin like an IPv4 address are names, not that address.
      {"wss://127.0.0.1.example:8443/p?q=1", true, "127.0.0.1.example", "8443", "/p?q=1", "127.0.0.1.example:8443"},
      {"ws://u@1.2.3.4x", false, "1.2.3.4x", "80", "/", "1.2.3.4x:80"},
      {"ws://10.0.0.1.example/", false, "10.0.0.1.example", "80", "/", "10.0.0.1.example:80"},
      // Schemes are case-insensitive.
      {"WS://127.0.0.1:18080/ws", false, "127.0.0.1", "18080", "/ws", "127.0.0.1:18080"},
      {"Wss://example.com", true, "example.com", "443", "/", "example.com:443"},
  };
  for (const auto& c : cases) {
    auto a = parse_ws_address(c.url);
    // ASSERT, because the lines below dereference the result.
    ASSERT_TRUE(a) << c.url << ": " << a.error();
    EXPECT_EQ(a->secure, c.secure) << c.url;
    EXPECT_EQ(a->host, c.host) << c.url;
    EXPECT_EQ(a->port, c.port) << c.url;
    EXPECT_EQ(a->target, c.target) << c.url;
    EXPECT_EQ(a->host_header(), c.host_header) << c.url;
  }
}

TEST(WsAddress, RefusalsNameTheAddress) {
  struct Case {
    const char* url;
    const char* error;
  } cases[] = {
      {"http://127.0.0.1:18889", "unsupported URL scheme: http://127.0.0.1:18889"},
      {"127.0.0.1:18889", "unsupported URL scheme: 127.0.0.1:18889"},
      {"", "unsupported URL scheme: "},
      {"ws://", "invalid URL: ws://"},
      {"WS://", "invalid URL: WS://"},
      {"ws:/path", "invalid URL: ws:/path"},
      {"ws://h:65536", "invalid URL: ws://h:65536"},
      {"ws://h:99999999999", "invalid URL: ws://h:99999999999"},
      {"ws://bad host", "invalid URL: ws://bad host"},
      {"ws://127.0.0.1.example:x/", "invalid URL: ws://127.0.0.1.example:x/"},
      {"ws://127.0.0.1:80x/", "invalid URL: ws://127.0.0.1:80x/"},
      {"ws://h:80x/", "invalid URL: ws://h:80x/"},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_ws_address(c.url), fail(std::string(c.error))) << c.url;
}

}  // namespace
}  // namespace brontal::net
