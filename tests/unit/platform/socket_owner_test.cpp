// Whose a connected socket is, read from socket tables made up for the purpose.
#include "platform/socket_owner.hpp"

#include <gtest/gtest.h>

namespace brontal::platform {
namespace {

// The tables print each address word in host order; these fixtures are little-endian's.
constexpr const char* kHeader =
    "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n";
std::string row(const std::string& local, const std::string& remote, const char* state, unsigned uid) {
  return "   0: " + local + " " + remote + " " + state + " 00000000:00000000 00:00000000 00000000  " +
         std::to_string(uid) + "        0 4242 1 0000000000000000 100 0 0 10 0\n";
}

TEST(SocketOwner, TheRowWithBothEndsGivesItsUser) {
  const Ipv4End client{{127, 0, 0, 1}, 0xD3C2}, server{{127, 0, 0, 1}, 30889};  // 30889 is 78A9
  const std::string v4c = "0100007F:D3C2", v4s = "0100007F:78A9";
  const std::string v6c = "0000000000000000FFFF00000100007F:D3C2", v6s = "0000000000000000FFFF00000100007F:78A9";
  struct Case {
    const char* what;
    bool v6;
    std::string rows;
    std::optional<std::uint32_t> owner;
  } cases[] = {
      {"the client's row", false, row(v4s, v4c, "01", 1000) + row(v4c, v4s, "01", 65534), 65534},
      {"only the server's own row", false, row(v4s, v4c, "01", 1000), std::nullopt},
      {"half closed by the client", false, row(v4c, v4s, "05", 65534), 65534},
      {"an IPv6 socket on the mapped address", true, row(v6c, v6s, "01", 1001), 1001},
      {"another client port", false, row("0100007F:D3C3", v4s, "01", 65534), std::nullopt},
      {"another host", false, row("0201A8C0:D3C2", v4s, "01", 65534), std::nullopt},
      {"a closed connection's remains", false, row(v4c, v4s, "06", 0), std::nullopt},
      {"a listener on the client's port", false, row(v4c, "00000000:0000", "0A", 65534), std::nullopt},
      {"a row cut short", false, "   0: " + v4c + " " + v4s + " 01 00000000:00000000\n", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(parse_socket_owner(kHeader + c.rows, c.v6, client, server), c.owner) << c.what;
}

}  // namespace
}  // namespace brontal::platform
