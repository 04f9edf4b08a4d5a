// Whose the listener on the gateway's port is, over a made-up process file system.
#include "openclaw_ws/listener_owner.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "openclaw/manager.hpp"
#include "platform/socket_owner.hpp"
#include "support/temp_home.hpp"

namespace brontal::openclaw_ws {
namespace {

namespace fs = std::filesystem;
using platform::ListeningSocket;

// The tables print each address word in host order; these fixtures are little-endian's.
constexpr const char* kHeader =
    "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n";
// Builds one line of a TCP table in which address, state, uid and inode vary. The other columns
// are fixed filler that keeps those fields in their places.
std::string row(const std::string& local, const char* state, unsigned uid, unsigned inode) {
  return "   0: " + local + " 00000000:0000 " + state + " 00000000:00000000 00:00000000 00000000  " +
         std::to_string(uid) + "        0 " + std::to_string(inode) + " 1 0000000000000000 100 0 0 10 0\n";
}

TEST(LoopbackListeners, OnlyListenersThatTakeLoopbackConnectionsOnThePort) {
  struct Case {
    bool v6;
    std::string local;
    const char* state;
    bool taken;
  } cases[] = {
      {false, "0100007F:49C9", "0A", true},                              // 127.0.0.1:18889
      {false, "00000000:49C9", "0A", true},                              // every address
      {false, "0100007F:49C9", "01", false},                             // a connection, not a listener
      {false, "0100007F:49CA", "0A", false},                             // another port
      {false, "0201A8C0:49C9", "0A", false},                             // 192.168.1.2
      {true, "00000000000000000000000000000000:49C9", "0A", true},       // [::]
      {true, "0000000000000000FFFF00000100007F:49C9", "0A", true},       // [::ffff:127.0.0.1]
      {true, "00000000000000000000000001000000:49C9", "0A", false},      // [::1]
      {false, "00000000000000000000000000000000:49C9", "0A", false},     // an IPv6 row in the IPv4 table
      {false, "0100007F:ZZZZ", "0A", false},
  };
  for (const auto& c : cases) {
    auto got = platform::parse_loopback_listeners(kHeader + row(c.local, c.state, 1000, 4242), c.v6, 18889);
    // The expected pair is inode, then uid, the reverse of the order in which row() takes them.
    auto want = c.taken ? std::vector<ListeningSocket>{{4242, 1000}} : std::vector<ListeningSocket>{};
    EXPECT_EQ(got, want) << c.local << " " << c.state;
  }
}

class ListenerOwnerTest : public ::testing::Test {
 protected:
  test::TempHome dir;
  fs::path proc = dir.path() / "proc";

  void listener(unsigned uid) {
    fs::create_directories(proc / "net");
    std::ofstream(proc / "net" / "tcp") << kHeader << row("0100007F:49C9", "0A", uid, 111);
  }
  // The link socket:[111] ties a process to the listener, whose row carries inode 111. The blank
  // inside (node gw) means the parent pid must be found after the closing bracket, not by counting
  // blank-separated fields from the start of the line.
  void process(unsigned pid, unsigned ppid, bool holds) {
    fs::create_directories(proc / std::to_string(pid) / "fd");
    std::ofstream(proc / std::to_string(pid) / "stat") << pid << " (node gw) S " << ppid << " 1 1 0 -1\n";
    fs::create_symlink("/dev/null", proc / std::to_string(pid) / "fd" / "0");
    if (holds) fs::create_symlink("socket:[111]", proc / std::to_string(pid) / "fd" / "21");
  }
};

// A visible holder settles the matter: 201 counts because its parent 200 is a gateway pid, while
// 300 is named as another process. Without one the listener's uid decides: 1001 differs from the
// 1000 passed in and is named, and an equal uid leaves the owner unknown.
TEST_F(ListenerOwnerTest, TheGatewayOrItsChildrenElseAnotherProcessOrUser) {
  struct Case {
    unsigned holder;  // 0: no process we can see holds it
    unsigned uid;
    std::vector<std::uint32_t> gateway;
    ListenerVerdict want;
  } cases[] = {
      {200, 1000, {200}, {ListenerOwner::Gateway, ""}},
      {201, 1000, {200}, {ListenerOwner::Gateway, ""}},  // a child of the gateway
      {300, 1000, {200}, {ListenerOwner::Other, "pid 300"}},
      {300, 1000, {}, {ListenerOwner::Other, "pid 300"}},
      {0, 1001, {200}, {ListenerOwner::Other, "user 1001"}},
      {0, 1000, {200}, {ListenerOwner::Unknown, ""}},
  };
  for (const auto& c : cases) {
    // The tree is rebuilt for each case because create_symlink throws when the link exists, and an
    // old link would still show the previous holder.
    fs::remove_all(proc);
    listener(c.uid);
    process(200, 1, c.holder == 200);
    process(201, 200, c.holder == 201);
    process(300, 1, c.holder == 300);
    EXPECT_EQ(listener_owner(18889, c.gateway, 1000, proc), c.want) << c.holder << " " << c.uid;
  }
  // A port without a listener, and below it a missing process tree, give the default verdict.
  EXPECT_EQ(listener_owner(18890, {200}, 1000, proc), ListenerVerdict{});
  fs::remove_all(proc);
  EXPECT_EQ(listener_owner(18889, {200}, 1000, proc), ListenerVerdict{});
}

// Name and value must both match in full: m-10 merely begins with m-1, and the name with an X in
// front merely ends with the right one. An empty marker does not count even against an empty
// value.
TEST_F(ListenerOwnerTest, ThePidfilesProcessCountsOnlyWithItsExactMarker) {
  using namespace std::string_view_literals;
  struct Case {
    const char* marker;
    // The entries end in zero bytes. The sv literals keep these, where a view made from a plain
    // char pointer would stop after A=1.
    std::string_view environ;
    bool counted;
  } cases[] = {
      {"m-1", "A=1\0OPENCLAW_MANAGED_MARKER=m-1\0"sv, true},
      {"m-1", "OPENCLAW_MANAGED_MARKER=m-10\0"sv, false},
      {"", "OPENCLAW_MANAGED_MARKER=\0"sv, false},
      {"m-1", "XOPENCLAW_MANAGED_MARKER=m-1\0"sv, false},
  };
  fs::path pidfile = dir.path() / "openclaw-gateway.pid.json";
  for (const auto& c : cases) {
    fs::remove_all(proc);
    process(200, 1, true);
    std::ofstream(proc / "200" / "environ") << c.environ;
    std::ofstream(pidfile) << openclaw::pidfile_text({200, c.marker, 1, "openclaw.mjs"});
    auto want = c.counted ? std::vector<std::uint32_t>{200} : std::vector<std::uint32_t>{};
    EXPECT_EQ(known_gateway_pids(nullptr, pidfile, proc), want) << c.marker << " " << c.environ;
  }
  // Without a pidfile there is no pid to report, although process 200 is still in the tree.
  fs::remove(pidfile);
  EXPECT_TRUE(known_gateway_pids(nullptr, pidfile, proc).empty());
}

}  // namespace
}  // namespace brontal::openclaw_ws
