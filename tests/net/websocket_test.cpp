// The WebSocket transport against a Node peer: plain and TLS links, the order of reads and
// writes, the waits, closing, and the checks of the peer's certificate.
#include "net/websocket.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include <boost/asio/experimental/awaitable_operators.hpp>

#include "platform/process.hpp"
#include "support/peer_process.hpp"
#include "support/run_task.hpp"
#include "support/temp_home.hpp"

namespace brontal::net {
namespace {

using namespace std::chrono_literals;
using test::PeerProcess;
using test::run_on;
using Kind = WsMessage::Kind;

// The script is run as the peer in place of PeerProcess's default one.
std::filesystem::path ws_peer() { return test::test_source_dir() / "net" / "ws_peer.mjs"; }

class Transport : public ::testing::Test {
 protected:
  // The runtime is declared before the executor because the executor is taken from it during
  // initialization.
  Runtime rt{4, 1};
  asio::any_io_executor ex = rt.executor();

  void SetUp() override { Runtime::set_current(&rt); }
  void TearDown() override { Runtime::set_current(nullptr); }

  // A failed connect is recorded with its address and gives a null pointer, so callers must ASSERT
  // on the result before using it.
  std::shared_ptr<WebSocket> open(const std::string& url) {
    auto ws = run_on(rt, WebSocket::connect(ex, url));
    if (!ws) ADD_FAILURE() << url << ": " << ws.error();
    return ws ? *ws : nullptr;
  }
  WsMessage next(WebSocket& ws) { return run_on(rt, ws.next()); }
};

TEST_F(Transport, FramesGoAndComeInOrder) {
  PeerProcess peer(json::object(), ws_peer());
  auto ws = open("ws://127.0.0.1:" + std::to_string(peer.port()) + "/some/path?q=1");
  ASSERT_TRUE(ws);
  ASSERT_TRUE(peer.wait_for([](const json& l) { return l.contains("open"); }, 2000ms));
  auto opened = peer.lines();
  for (auto& l : opened) {
    if (!l.contains("open")) continue;
    EXPECT_EQ(l["path"], "/some/path?q=1");
    EXPECT_EQ(l["host"], "127.0.0.1:" + std::to_string(peer.port()));
  }

  // send_text is called straight from the test thread, whereas write_text further down is a task
  // that has to run on the runtime. The 200 sends are made without waiting for the peer, so their
  // order rests on the socket's own queue.
  for (int i = 0; i < 200; ++i) ASSERT_TRUE(ws->send_text("n" + std::to_string(i)));
  EXPECT_TRUE(ws->send_ping());
  ASSERT_TRUE(ws->send_text("burst:500"));
  EXPECT_EQ(next(*ws).kind, Kind::Pong);  // the peer answers the ping before it reads the burst
  for (int i = 0; i < 500; ++i) {
    auto m = next(*ws);
    ASSERT_EQ(m.kind, Kind::Text);
    ASSERT_EQ(m.data, std::to_string(i));
  }
  // The 201 messages are the 200 numbered ones plus the burst command. The ping is logged under
  // its own key and does not count.
  ASSERT_TRUE(peer.wait_for([](const json& l) { return l.contains("recv"); }, 2000ms, 201));
  std::vector<std::string> received;
  for (auto& l : peer.lines())
    if (l.contains("recv")) received.push_back(l["recv"]);
  ASSERT_EQ(received.size(), 201u);
  for (int i = 0; i < 200; ++i) EXPECT_EQ(received[static_cast<size_t>(i)], "n" + std::to_string(i));
  EXPECT_EQ(peer.count("ping"), 1u);

  // The word makes the peer answer with a binary frame, which comes through the same next() call
  // and differs only in its kind.
  ASSERT_TRUE(run_on(rt, ws->write_text("binary")));
  auto bin = next(*ws);
  EXPECT_EQ(bin.kind, Kind::Binary);
  EXPECT_EQ(bin.data, std::string("\x01\x02", 2));
}

TEST_F(Transport, TheLinkEndsAsThePeerEndsIt) {
  // An orderly close is reported as Close and a dropped connection as Error. After either, next()
  // gives Ended and writes fail.
  struct Case {
    const char* command;
    Kind last;
  } cases[] = {{"close", Kind::Close}, {"terminate", Kind::Error}};
  for (const auto& c : cases) {
    PeerProcess peer(json::object(), ws_peer());
    auto ws = open(peer.url());
    ASSERT_TRUE(ws);
    ASSERT_TRUE(ws->send_text(c.command));
    EXPECT_EQ(next(*ws).kind, c.last) << c.command;
    EXPECT_EQ(next(*ws).kind, Kind::Ended) << c.command;
    EXPECT_FALSE(run_on(rt, ws->write_text("after"))) << c.command;
  }
}

// A peer that closes, or sends what the client refuses, and then keeps TCP open: the link ends at
// once all the same, with the reason.
TEST_F(Transport, ALinkEndsAtOnceWhenThePeerClosesOrBreaksTheProtocolAndHoldsOn) {
  struct Case {
    const char* command;
    Kind last;
    const char* error;
  } cases[] = {
      {"hold:close", Kind::Close, ""},
      {"hold:reserved-bits", Kind::Error, "The WebSocket frame contained illegal reserved bits"},
      {"hold:bad-utf8", Kind::Error, "The WebSocket frame payload was not valid utf8"},
  };
  for (const auto& c : cases) {
    PeerProcess peer(json::object(), ws_peer());
    auto ws = open(peer.url());
    ASSERT_TRUE(ws);
    ASSERT_TRUE(ws->send_text(c.command));
    auto m = run_on(rt, ws->next_until(std::chrono::steady_clock::now() + 2s));
    ASSERT_TRUE(m) << c.command << ": the link is still open";
    EXPECT_EQ(m->kind, c.last) << c.command;
    EXPECT_EQ(m->data, c.error) << c.command;
    EXPECT_EQ(next(*ws).kind, Kind::Ended) << c.command;
  }
}

TEST_F(Transport, ADeadlineLeavesTheReadGoingAndACancelledWaitClosesTheLink) {
  PeerProcess peer(json::object(), ws_peer());
  auto ws = open(peer.url());
  ASSERT_TRUE(ws);
  auto started = std::chrono::steady_clock::now();
  // An empty result means the deadline passed with no message. The read stays pending, so the echo
  // requested next is delivered by the following call and nothing is lost.
  auto none = run_on(rt, ws->next_until(std::chrono::steady_clock::now() + 150ms));
  EXPECT_FALSE(none);
  EXPECT_GE(std::chrono::steady_clock::now() - started, 150ms);
  ASSERT_TRUE(ws->send_text("echo:still here"));
  auto m = run_on(rt, ws->next_until(std::chrono::steady_clock::now() + 2s));
  ASSERT_TRUE(m);
  EXPECT_EQ(m->data, "still here");

  using namespace asio::experimental::awaitable_operators;
  auto raced = run_on(rt, [](std::shared_ptr<WebSocket> s) -> Task<size_t> {
    asio::steady_timer t(co_await asio::this_coro::executor, 100ms);
    // The operator waits for whichever side finishes first and cancels the other. The peer sends
    // nothing, so the timer wins with index 1 and next() is cancelled, which closes the link.
    auto r = co_await (s->next() || t.async_wait(asio::use_awaitable));
    co_return r.index();
  }(ws));
  EXPECT_EQ(raced, 1u);
  EXPECT_TRUE(peer.wait_for([](const json& l) { return l.contains("closed"); }, 2000ms));
  EXPECT_FALSE(ws->send_text("after"));
}

TEST_F(Transport, ConnectFailuresAreTheStepsWords) {
  int port;
  {
    // The probe's port has no listener once the scope ends, so the connect below is refused.
    PeerProcess probe(json::object(), ws_peer());
    port = probe.port();
  }
  EXPECT_EQ(run_on(rt, WebSocket::connect(ex, "ws://127.0.0.1:" + std::to_string(port))).error(),
            "Connection refused");
  EXPECT_EQ(run_on(rt, WebSocket::connect(ex, "http://127.0.0.1:1")).error(),
            "unsupported URL scheme: http://127.0.0.1:1");
}

// Makes a test CA, a server certificate it signs for localhost and 127.0.0.1, one it signs for
// another name, and one that signs itself.
class Tls : public Transport {
 protected:
  // Static, because the certificates are made once for the whole suite and each test only reads
  // them.
  static inline std::unique_ptr<test::TempHome> dir;

  static void SetUpTestSuite() {
    dir = std::make_unique<test::TempHome>();
    std::string d = dir->path().string();
    // The sign function takes a file name, a common name and the list of alternative names. $ec
    // stays unquoted so that the shell splits it into separate options, and set -e ends the script
    // at the first command that fails.
    std::string script =
        "set -e; cd '" + d + "'\n"
        "ec='-newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes'\n"
        "openssl req -x509 $ec -keyout ca.key -out ca.pem -days 2 -subj /CN=test-ca 2>/dev/null\n"
        "sign() { openssl req $ec -keyout $1.key -out $1.csr -subj /CN=$2 2>/dev/null;"
        " printf 'subjectAltName=%s\\n' \"$3\" > $1.ext;"
        " openssl x509 -req -in $1.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 -extfile $1.ext -out $1.pem 2>/dev/null; }\n"
        "sign good localhost DNS:localhost,IP:127.0.0.1\n"
        "sign other other.test DNS:other.test\n"
        "openssl req -x509 $ec -keyout self.key -out self.pem -days 2 -subj /CN=localhost"
        " -addext subjectAltName=DNS:localhost,IP:127.0.0.1 2>/dev/null\n";
    platform::SpawnOptions o;
    o.program = "/bin/sh";
    o.args = {"-c", script};
    auto made = platform::run_capture(o, 30s);
    ASSERT_TRUE(made && made->success()) << (made ? made->err : made.error());
    // The trust store the streams read: only the test CA.
    ::setenv("SSL_CERT_FILE", (dir->path() / "ca.pem").c_str(), 1);
  }
  static void TearDownTestSuite() {
    ::unsetenv("SSL_CERT_FILE");
    // Dropping the home here, after the variable is unset, means that the variable never points to
    // a deleted file.
    dir.reset();
  }
  // Builds the peer options for one of the generated certificates; the name must be one the script
  // has made, such as good, other or self.
  static json server(const char* name) {
    return {{"cert", (dir->path() / (std::string(name) + ".pem")).string()},
            {"key", (dir->path() / (std::string(name) + ".key")).string()}};
  }
};

TEST_F(Tls, AVerifiedPeerGetsTheNameAsSni) {
  struct Case {
    const char* host;
    // Server name indication carries host names and not IP addresses, so the peer should see null
    // when the URL holds 127.0.0.1.
    json sni;
  } cases[] = {{"localhost", "localhost"}, {"127.0.0.1", nullptr}};
  for (const auto& c : cases) {
    PeerProcess peer(server("good"), ws_peer());
    auto ws = open("wss://" + std::string(c.host) + ":" + std::to_string(peer.port()) + "/tls");
    ASSERT_TRUE(ws) << c.host;
    ASSERT_TRUE(ws->send_text("echo:over tls"));
    auto m = next(*ws);
    EXPECT_EQ(m.data, "over tls") << c.host;
    ASSERT_TRUE(peer.wait_for([](const json& l) { return l.contains("open"); }, 2000ms));
    for (auto& l : peer.lines()) {
      if (l.contains("open")) {
        EXPECT_EQ(l["sni"], c.sni) << c.host;
      }
    }
  }
}

TEST_F(Tls, PeersThatFailTheChecksAreRefused) {
  // The rows fail for different reasons. "other" is signed by the trusted CA but names neither
  // localhost nor the address, while "self" names localhost but has no trusted signer. This shows
  // that the chain and the name are both checked.
  struct Case {
    const char* cert;
    const char* host;
    const char* what;
  } cases[] = {
      {"other", "localhost", "certificate for another name"},
      {"self", "localhost", "certificate from outside the trust store"},
      {"other", "127.0.0.1", "address the certificate does not name"},
  };
  for (const auto& c : cases) {
    PeerProcess peer(server(c.cert), ws_peer());
    auto ws = run_on(rt, WebSocket::connect(ex, "wss://" + std::string(c.host) + ":" + std::to_string(peer.port())));
    ASSERT_FALSE(ws) << c.what;
    EXPECT_NE(ws.error().find("certificate verify failed"), std::string::npos) << c.what << ": " << ws.error();
    // The refusal comes during the TLS handshake, so the peer never sees a WebSocket open.
    EXPECT_EQ(peer.count("open"), 0u) << c.what;
  }
}

}  // namespace
}  // namespace brontal::net
