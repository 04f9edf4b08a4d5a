// The callback server over real loopback sockets: what reaches it on the wire, floods of
// connections and the descriptors they take, and who may connect.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "server/listener.hpp"
#include "support/run_task.hpp"
#include "unit/server/relay_queues.hpp"

namespace brontal::server {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
constexpr bool kSanitized = __has_feature(address_sanitizer);
#else
constexpr bool kSanitized = false;
#endif

// A blocking client socket; the test thread is its only user.
class Client {
 public:
  Client() : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {}
  explicit Client(std::uint16_t port) : Client() { connect(port); }
  ~Client() { close(); }
  Client(Client&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Client(const Client&) = delete;

  bool valid() const { return fd_ >= 0; }
  void connect(std::uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0) << std::strerror(errno);
  }
  std::uint16_t local_port() const {
    sockaddr_in a{};
    socklen_t n = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &n);
    return ntohs(a.sin_port);
  }
  void send(std::string_view data) { ASSERT_EQ(::send(fd_, data.data(), data.size(), MSG_NOSIGNAL), ssize_t(data.size())); }
  void end_sending() { ::shutdown(fd_, SHUT_WR); }
  // What comes until the server closes (or `limit` passes).
  std::string read_all(std::chrono::milliseconds limit = 5s) {
    std::string out;
    auto until = Clock::now() + limit;
    char buf[4096];
    while (Clock::now() < until) {
      timeval tv{0, 50'000};
      ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
      auto n = ::recv(fd_, buf, sizeof buf, 0);
      if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) return out;
      if (n > 0) out.append(buf, std::size_t(n));
    }
    return out;
  }
  // Whether the server has closed its end: nothing more will come.
  bool closed_by_server() {
    char c;
    auto n = ::recv(fd_, &c, 1, MSG_DONTWAIT);
    return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
  }
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

std::string status_line(const std::string& response) { return response.substr(0, response.find("\r\n")); }

const std::string kBody = R"({"account_id":"a","messages":[{"type":"t","to":"u"}]})";

std::string request(std::string_view extra_head = "", const std::string& body = kBody) {
  return "POST /callback HTTP/1.1\r\nHost: 127.0.0.1:{PORT}\r\nContent-Type: application/json\r\n" +
         std::string(extra_head) + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

std::size_t open_descriptors() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

// The soft descriptor limit raised to at least `wanted` for the test's lifetime.
class DescriptorRoom {
 public:
  explicit DescriptorRoom(rlim_t wanted) {
    ::getrlimit(RLIMIT_NOFILE, &saved_);
    rlimit raised = saved_;
    if (raised.rlim_cur < wanted) raised.rlim_cur = std::min(wanted, raised.rlim_max);
    ::setrlimit(RLIMIT_NOFILE, &raised);
    enough_ = raised.rlim_cur >= wanted;
  }
  ~DescriptorRoom() { ::setrlimit(RLIMIT_NOFILE, &saved_); }
  bool enough() const { return enough_; }

 private:
  rlimit saved_{};
  bool enough_ = false;
};

class ListenerTest : public test::RelayTest {
 protected:
  ListenerTest() : RelayTest(4) {}
  std::shared_ptr<CallbackServer> server;

  void TearDown() override {
    if (server) stop();
    RelayTest::TearDown();
  }

  void start(ServerLimits limits = {}, PeerCheck check = [](const auto&, const auto&) { return true; }) {
    auto bound = CallbackServer::bind(relay.senders(rt), 0, limits, std::move(check));
    ASSERT_TRUE(bound) << bound.error();
    server = std::move(*bound);
    rt.spawn([](std::shared_ptr<CallbackServer> s) -> Task<void> { (void)co_await s->run(); }(server));
  }
  void stop() {
    brontal::test::run_on(rt, [](std::shared_ptr<CallbackServer> s) -> Task<int> {
      co_await s->stop();
      co_return 0;
    }(server));
  }
  std::string with_port(std::string text) {
    if (auto at = text.find("{PORT}"); at != std::string::npos) text.replace(at, 6, std::to_string(server->port()));
    return text;
  }
  // One request on a connection of its own, then the end of sending; the whole answer.
  std::string exchange(const std::string& raw) {
    Client c(server->port());
    c.send(with_port(raw));
    c.end_sending();
    return c.read_all();
  }
};

TEST_F(ListenerTest, MalformedRequestsAreAnsweredBeforeTheConnectionCloses) {
  start();
  const std::string host = "Host: 127.0.0.1:{PORT}\r\n", json = "Content-Type: application/json\r\n";
  struct Case {
    const char* what;
    std::string raw;
    const char* status;
  } cases[] = {
      {"bare LF line ends", "POST /callback HTTP/1.1\nHost: 127.0.0.1:{PORT}\n\n", "HTTP/1.1 400 Bad Request"},
      {"bad method", request().replace(0, 4, "P@ST"), "HTTP/1.1 400 Bad Request"},
      {"control character in the target", request().replace(5, 9, "/call\x01"
                                                              "back"), "HTTP/1.1 400 Bad Request"},
      {"bad version", request().replace(15, 8, "HTTP/x.1"), "HTTP/1.1 400 Bad Request"},
      {"lower-case version", request().replace(15, 8, "http/1.1"), "HTTP/1.1 400 Bad Request"},
      {"version 2.0", request().replace(15, 8, "HTTP/2.0"), "HTTP/1.1 400 Bad Request"},
      {"tab in the request line", request().replace(4, 1, "\t"), "HTTP/1.1 400 Bad Request"},
      {"two spaces in the request line", request().replace(4, 1, "  "), "HTTP/1.1 400 Bad Request"},
      {"no request line", "\r\n\r\n", "HTTP/1.1 400 Bad Request"},
      {"not HTTP at all", std::string("\x16\x03\x01\x00\xa5\x01\x00\x00", 8) + std::string(50, 'x'),
       "HTTP/1.1 400 Bad Request"},
      {"space in a field name", request("Bad Field: x\r\n"), "HTTP/1.1 400 Bad Request"},
      {"space before the colon", request("X-A : b\r\n"), "HTTP/1.1 400 Bad Request"},
      {"empty field name", request(": x\r\n"), "HTTP/1.1 400 Bad Request"},
      {"line without a colon", request("NoColon\r\n"), "HTTP/1.1 400 Bad Request"},
      {"control character in a value", request("X-A: a\x01"
                                               "b\r\n"),
       "HTTP/1.1 400 Bad Request"},
      {"NUL in a value", request(std::string("X-A: \0\r\n", 8)), "HTTP/1.1 400 Bad Request"},
      {"length not a number", "POST /callback HTTP/1.1\r\n" + host + json + "Content-Length: 1x\r\n\r\n{}",
       "HTTP/1.1 400 Bad Request"},
      {"two different lengths", request("Content-Length: 6\r\n"), "HTTP/1.1 400 Bad Request"},
      {"length and chunked", "POST /callback HTTP/1.1\r\n" + host + json +
                                 "Content-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
       "HTTP/1.1 400 Bad Request"},
      {"chunked twice", "POST /callback HTTP/1.1\r\n" + host + json +
                            "Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
       "HTTP/1.1 400 Bad Request"},
      {"head cut short", "POST /callback HTTP/1.1\r\nHost: 127.0", "HTTP/1.1 400 Bad Request"},
      {"head over its limit", request("X-A: " + std::string(9000, 'a') + "\r\n"),
       "HTTP/1.1 431 Request Header Fields Too Large"},
      {"two Host headers, the first good", request("Host: evil.example\r\n"), "HTTP/1.1 400 Bad Request"},
      {"transfer coding other than chunked",
       "POST /callback HTTP/1.1\r\n" + host + json + "Transfer-Encoding: gzip\r\n\r\n" + kBody,
       "HTTP/1.1 400 Bad Request"},
      {"bad chunk size", "POST /callback HTTP/1.1\r\n" + host + json + "Transfer-Encoding: chunked\r\n\r\nzz\r\n",
       "HTTP/1.1 400 Bad Request"},
      {"body cut short", "POST /callback HTTP/1.1\r\n" + host + json + "Content-Length: 100\r\n\r\n{\"a",
       "HTTP/1.1 400 Bad Request"},
  };
  for (const auto& c : cases) {
    auto answer = exchange(c.raw);
    EXPECT_EQ(status_line(answer), c.status) << c.what << ": " << answer;
    EXPECT_NE(answer.find("Connection: close"), std::string::npos) << c.what;
  }
  EXPECT_TRUE(backend->drain().empty());
  EXPECT_EQ(status_line(exchange(request())), "HTTP/1.1 200 OK");
  EXPECT_EQ(backend->drain().size(), 1u);
}

TEST_F(ListenerTest, AThousandConnectionsWhoseReadLimitRunsOutTogether) {
  DescriptorRoom room(4096);
  if (!room.enough()) GTEST_SKIP() << "fewer than 4096 descriptors allowed";
  ServerLimits limits;
  limits.read_limit = 100ms;
  start(limits);
  for (bool one_request_first : {false, true}) {
    SCOPED_TRACE(one_request_first ? "after one request each" : "idle");
    std::vector<Client> clients;
    clients.reserve(1000);
    for (int i = 0; i < 1000; ++i) {
      clients.emplace_back(server->port());
      if (one_request_first) clients.back().send(with_port(request()));
    }
    auto until = Clock::now() + 15s;
    std::size_t open = clients.size();
    while (open > 0 && Clock::now() < until) {
      open = 0;
      for (auto& c : clients) open += c.closed_by_server() ? 0 : 1;
      if (open) std::this_thread::sleep_for(20ms);
    }
    EXPECT_EQ(open, 0u) << "connections the server did not close";
    if (one_request_first) {
      EXPECT_EQ(backend->drain().size(), 1000u);
    }
  }
  EXPECT_EQ(status_line(exchange(request())), "HTTP/1.1 200 OK");
}

TEST_F(ListenerTest, ConnectionsOverTheCapWaitWithoutADescriptorAndAreServedLater) {
  ServerLimits limits;
  limits.max_connections = 8;
  limits.read_limit = 300ms;
  start(limits);
  const auto before = open_descriptors();
  std::vector<Client> clients;
  for (int i = 0; i < 20; ++i) clients.emplace_back(server->port());
  auto held = [&] { return open_descriptors() - before - clients.size(); };
  auto until = Clock::now() + 2s;
  while (held() < 8 && Clock::now() < until) std::this_thread::sleep_for(10ms);
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(held(), 8u);
  // The last one waits in the backlog; it is served once the idle ones before it time out.
  clients.back().send(with_port(request("Connection: close\r\n")));
  auto answer = clients.back().read_all(5s);
  EXPECT_EQ(status_line(answer), "HTTP/1.1 200 OK");
}

TEST_F(ListenerTest, OutOfDescriptorsTheAcceptLoopPausesInsteadOfSpinning) {
  if (kSanitized) GTEST_SKIP() << "the sanitizers' own checks open descriptors, and report errors while none is left";
  ServerLimits limits;
  limits.accept_backoff = 50ms;
  start(limits);
  Client waiting;  // made now: with the limit lowered no socket can be made
  ASSERT_TRUE(waiting.valid());
  rlimit saved{};
  ::getrlimit(RLIMIT_NOFILE, &saved);
  // Every descriptor below the lowest free one is taken, so that one is the new limit.
  int lowest_free = ::dup(0);
  ::close(lowest_free);
  rlimit lowered = saved;
  lowered.rlim_cur = rlim_t(lowest_free);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
  waiting.connect(server->port());
  waiting.send(with_port(request("Connection: close\r\n")));

  auto cpu = [] {
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return std::chrono::seconds(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           std::chrono::microseconds(u.ru_utime.tv_usec + u.ru_stime.tv_usec);
  };
  auto cpu_before = cpu();
  std::this_thread::sleep_for(500ms);
  auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(cpu() - cpu_before);
  ::setrlimit(RLIMIT_NOFILE, &saved);

  EXPECT_LT(spent.count(), 150) << "CPU time while the listener could not accept";
  EXPECT_TRUE(logs.contains("⚠️ Callback server cannot accept: Too many open files"));
  EXPECT_EQ(status_line(waiting.read_all(3s)), "HTTP/1.1 200 OK");
}

TEST_F(ListenerTest, APeerSocketOfAnotherUserIsRefused) {
  std::uint16_t peer_port = 0, local_port = 0;
  start({}, [&](const asio::ip::tcp::endpoint& peer, const asio::ip::tcp::endpoint& local) {
    peer_port = peer.port();
    local_port = local.port();
    return false;
  });
  Client c(server->port());
  c.send(with_port(request()));
  auto answer = c.read_all();
  EXPECT_EQ(status_line(answer), "HTTP/1.1 403 Forbidden");
  EXPECT_EQ(peer_port, c.local_port());
  EXPECT_EQ(local_port, server->port());
  EXPECT_TRUE(backend->drain().empty());
}

TEST_F(ListenerTest, TheSystemFindsOurOwnPeerSocket) {
  start({}, same_user_peer_check());
  EXPECT_EQ(status_line(exchange(request())), "HTTP/1.1 200 OK");
}

TEST_F(ListenerTest, ABusyPortFailsWithTheSystemsWords) {
  start();
  auto again = CallbackServer::bind(relay.senders(rt), server->port());
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(),
            "Failed to bind callback server to 127.0.0.1:" + std::to_string(server->port()) + ": Address already in use");
}

TEST_F(ListenerTest, StopFreesThePortClosesOpenConnectionsAndLetsGoOfTheSenders) {
  start();  // the production read limit: only the stop ends the idle connection
  Client idle(server->port());
  auto port = server->port();
  stop();
  server.reset();
  EXPECT_EQ(idle.read_all(2s), "");
  EXPECT_TRUE(idle.closed_by_server());
  auto until = Clock::now() + 2s;
  while (!(frontend_rx.closed() && relay.backend_released()) && Clock::now() < until) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(frontend_rx.closed() && relay.backend_released());
  auto bound = CallbackServer::bind(relay.senders(rt), port);
  EXPECT_TRUE(bound) << bound.error();
}

}  // namespace
}  // namespace brontal::server
