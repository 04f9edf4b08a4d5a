/*
 * Runs http_request and http_stream against a small TCP server on the loopback address and checks
 * both the result and the bytes the server received. CannedServer handles one connection at a time
 * on its own thread: it accepts, reads the whole request, records it, sends the next reply and
 * then closes or holds the socket. Replies are raw bytes, so a test can leave out the length, stop
 * midway or stay silent. A test needs one reply for each connection it expects, redirects
 * included, because the server stops accepting after the last.
 */
#include "net/http_client.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

namespace brontal::net {
namespace {

using namespace std::chrono_literals;

// A server on a port of its own that answers each connection with the next canned reply: the
// raw bytes, then either the close or, with `hold`, silence until the test ends.
class CannedServer {
 public:
  struct Reply {
    std::string text;
    bool hold = false;
  };

  explicit CannedServer(std::vector<Reply> replies) : replies_(std::move(replies)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The zeroed address leaves the port at 0, which lets the kernel choose a free one.
    // getsockname then reads the choice back, so tests can run side by side without agreeing on
    // ports.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(fd_, 8);
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    // Started last, when the port is known and the socket listens. A client may connect before the
    // thread reaches accept; the kernel queues it.
    thread_ = std::thread([this] { serve(); });
  }
  ~CannedServer() {
    // The flag goes first so that both polling loops end within about 50 ms. The join must come
    // before the sockets are closed, because the thread adds to held_ without a lock.
    stop_ = true;
    thread_.join();
    for (int c : held_) ::close(c);
    ::close(fd_);
  }
  std::string url(const std::string& path = "/") const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  // Returns a copy made under the lock, as the server thread may still be adding requests.
  std::vector<std::string> requests() {
    std::lock_guard lk(m_);
    return requests_;
  }

 private:
  void serve() {
    for (const auto& reply : replies_) {
      int c = -1;
      // Polls in short steps instead of blocking in accept. If a test makes fewer connections than
      // it has replies, as when the client refuses the address, the destructor can still end the
      // thread.
      while (c < 0 && !stop_) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, 50) > 0) c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      }
      if (c < 0) return;
      std::string req = read_request(c);
      {
        // Recorded before the reply is sent, so a client that has its response finds its request
        // in requests().
        std::lock_guard lk(m_);
        requests_.push_back(req);
      }
      // send may take only part of a long reply, so the loop continues from the count already
      // sent. MSG_NOSIGNAL turns a client that hung up early, as one over its body cap may, into
      // an error here instead of a signal that ends the test process.
      for (std::size_t sent = 0; sent < reply.text.size();) {
        ssize_t n = ::send(c, reply.text.data() + sent, reply.text.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += static_cast<std::size_t>(n);
      }
      if (reply.hold) held_.push_back(c);
      else ::close(c);
    }
  }
  // Reads until the blank line and as many body bytes as Content-Length announces. Answering
  // earlier could close the socket while the client is still sending. A closed connection or a
  // stop returns what has arrived so far.
  std::string read_request(int c) {
    std::string req;
    char buf[4096];
    while (!stop_) {
      auto end = req.find("\r\n\r\n");
      if (end != std::string::npos) {
        auto cl = req.find("Content-Length: ");
        // A match behind the blank line belongs to the body and is ignored. 16 is the length of
        // "Content-Length: ", and stoul stops at the line end after the digits.
        std::size_t body = cl == std::string::npos || cl > end ? 0 : std::stoul(req.substr(cl + 16));
        if (req.size() >= end + 4 + body) return req;
      }
      pollfd p{c, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      ssize_t n = ::recv(c, buf, sizeof buf, 0);
      if (n <= 0) break;
      req.append(buf, static_cast<std::size_t>(n));
    }
    return req;
  }

  std::vector<Reply> replies_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  // Used by the server thread until it is joined, then by the destructor, hence no lock; m_ guards
  // requests_ alone.
  std::vector<int> held_;
  std::mutex m_;
  std::vector<std::string> requests_;
};

// Each line in `headers` must bring its own CRLF, since the length header follows directly.
std::string reply_with_body(const std::string& status, const std::string& body, const std::string& headers = "") {
  return "HTTP/1.1 " + status + "\r\n" + headers + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

HttpRequest get(const std::string& url) {
  HttpRequest r;
  r.url = url;
  // The server speaks plain HTTP, so requests must permit it; one test turns this off to see the
  // refusal.
  r.allow_http = true;
  r.timeout = 5s;
  return r;
}

TEST(HttpClientTest, AnyStatusIsAResponseWithItsCanonicalReasonAndCharset) {
  // The reason text is derived from the number, not from the reply: "404 Nope" reads back as "404
  // Not Found", and 599 has no known name. The charset loses its quotes and is lower-cased, so
  // "GBK" gives gbk, and it is found behind other parameters such as q=1.
  struct Case {
    std::string reply;
    const char* status_text;
    const char* media_type;
    const char* charset;
    const char* body;
  } cases[] = {
      {reply_with_body("404 Nope", "abc", "Content-Type: text/html; charset=\"GBK\"\r\n"), "404 Not Found", "text/html",
       "gbk", "abc"},
      {reply_with_body("200 OK", "{}", "Content-Type: application/json\r\n"), "200 OK", "application/json", "", "{}"},
      {reply_with_body("500 Internal Server Error", "boom", "content-type: Text/Plain;Charset=UTF-8 \r\n"),
       "500 Internal Server Error", "text/plain", "utf-8", "boom"},
      {reply_with_body("502 Bad Gateway", "<html></html>", "Content-Type: text/html;q=1; charset=iso-8859-1\r\n"),
       "502 Bad Gateway", "text/html", "iso-8859-1", "<html></html>"},
      {reply_with_body("599 Whatever", ""), "599 <unknown status code>", "", "", ""},
  };
  for (const auto& c : cases) {
    CannedServer server({{c.reply}});
    auto r = http_request(get(server.url()));
    ASSERT_TRUE(r) << c.reply << ": " << r.error();
    EXPECT_EQ(r->status_text(), c.status_text);
    EXPECT_EQ(r->media_type(), c.media_type);
    EXPECT_EQ(r->charset(), c.charset);
    EXPECT_EQ(r->body, c.body);
  }
}

TEST(HttpClientTest, FollowsRedirectsAndKeepsOnlyTheLastResponse) {
  // Each reply carries a header of its own, so a header kept from the redirect would show up as
  // X-First. The final header is looked up in another case than it was sent.
  CannedServer server({{reply_with_body("302 Found", "moved", "Location: /next\r\nX-First: 1\r\n")},
                       {reply_with_body("200 OK", "final", "X-Final: 1\r\n")}});
  auto r = http_request(get(server.url("/start")));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, "final");
  EXPECT_TRUE(r->header("x-final"));
  EXPECT_FALSE(r->header("X-First"));
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_TRUE(reqs[1].starts_with("GET /next HTTP/1.1\r\n"));
}

TEST(HttpClientTest, OnlyWebAddressesAreFetched) {
  {
    // The first address is acceptable, so the refusal has to happen when the redirect is followed.
    // The error must name the file scheme to show that this was the cause.
    CannedServer server({{reply_with_body("302 Found", "", "Location: file:///etc/hostname\r\n")}});
    auto r = http_request(get(server.url()));
    ASSERT_FALSE(r) << "followed a redirect to a local file";
    EXPECT_NE(r.error().find("file"), std::string::npos) << r.error();
  }
  for (const char* url : {"file:///etc/hostname", "ftp://127.0.0.1/x", "gopher://127.0.0.1/"})
    EXPECT_FALSE(http_request(get(url))) << url;
  // This server would answer 200, so the failure can come only from allow_http being off, not from
  // an unreachable address.
  CannedServer server({{reply_with_body("200 OK", "plain")}});
  HttpRequest https_only = get(server.url());
  https_only.allow_http = false;
  EXPECT_FALSE(http_request(https_only));
}

TEST(HttpClientTest, PostsTheBodyWithTheCallersHeadersOnly) {
  CannedServer server({{reply_with_body("200 OK", "{}")}});
  HttpRequest req = get(server.url("/open-apis/x"));
  req.method = "POST";
  // Some HTTP clients announce larger bodies with an Expect header and wait for an interim answer,
  // which this server does not send. 2000 bytes are meant to bring that out, and the check below
  // wants no such header.
  req.body = std::string(2000, 'a');
  req.headers = {{"Content-Type", "application/json; charset=utf-8"}};
  ASSERT_TRUE(http_request(req));
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_TRUE(reqs[0].starts_with("POST /open-apis/x HTTP/1.1\r\n"));
  EXPECT_NE(reqs[0].find("\r\nContent-Type: application/json; charset=utf-8\r\n"), std::string::npos);
  EXPECT_TRUE(reqs[0].ends_with("\r\n\r\n" + req.body));
  EXPECT_EQ(reqs[0].find("Expect:"), std::string::npos);
  EXPECT_EQ(reqs[0].find("User-Agent:"), std::string::npos);
}

TEST(HttpClientTest, StreamsASuccessAndAnswersOtherStatusesWhole) {
  std::string body(300000, '\0');
  // Multiplying by 7 runs through all 256 byte values before repeating, zero included. Lost,
  // reordered or text-converted bytes therefore show up in the comparison.
  for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>(i * 7);
  // Without a Content-Length the body ends at the close and on_start gets no length. Only a
  // success goes to the handlers; a 404 leaves them untouched and returns its body in the
  // response, where the caller can read the error text.
  struct Case {
    std::string reply;
    bool streamed;
    std::optional<std::uint64_t> length;
  } cases[] = {
      {reply_with_body("200 OK", body), true, body.size()},
      {"HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + body, true, std::nullopt},
      {reply_with_body("404 Not Found", "missing"), false, std::nullopt},
  };
  for (const auto& c : cases) {
    CannedServer server({{c.reply}});
    int starts = 0;
    std::optional<std::uint64_t> length;
    std::string got;
    StreamHandlers h;
    h.on_start = [&](std::optional<std::uint64_t> n) {
      ++starts;
      length = n;
    };
    h.on_chunk = [&](std::string_view chunk) {
      // The start must be reported before any data, as a receiver may prepare for the length
      // there.
      EXPECT_EQ(starts, 1);
      got.append(chunk);
    };
    auto r = http_stream(get(server.url()), h);
    ASSERT_TRUE(r) << r.error();
    if (c.streamed) {
      EXPECT_EQ(starts, 1);
      EXPECT_EQ(length, c.length);
      EXPECT_EQ(got, body);
      EXPECT_TRUE(r->body.empty());
    } else {
      EXPECT_EQ(starts, 0);
      EXPECT_EQ(r->status, 404);
      EXPECT_EQ(r->body, "missing");
    }
  }
}

TEST(HttpClientTest, ABodyOverTheCapFails) {
  std::string body(5000, 'x');
  // The first reply announces 5000 bytes up front. The second gives no length, so the excess can
  // be noticed only by counting what arrives.
  for (const auto& reply : {reply_with_body("200 OK", body), "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + body}) {
    for (bool streamed : {false, true}) {
      CannedServer server({{reply}});
      HttpRequest req = get(server.url());
      req.max_body = 1000;
      std::size_t seen = 0;
      StreamHandlers h;
      h.on_chunk = [&](std::string_view chunk) { seen += chunk.size(); };
      auto r = streamed ? http_stream(req, h) : http_request(req);
      ASSERT_FALSE(r) << reply.substr(0, 40);
      EXPECT_EQ(r.error(), "the response is larger than 1000 bytes");
      // The handler must not be given bytes past the cap, even though the transfer fails in the
      // end.
      EXPECT_LE(seen, 1000u);
    }
  }
}

TEST(HttpClientTest, SilenceEndsAtTheTimeLimitsAndACancelStopsTheTransfer) {
  // A zero duration acts as no limit: "stalls midway" has a timeout of 0 ms and must fail as too
  // slow, not as timed out. The held connection matters, since a close would end the transfer
  // before the limit is reached.
  struct Case {
    const char* name;
    CannedServer::Reply reply;
    std::chrono::milliseconds timeout, stall;
    bool cancel;
    const char* error;
  } cases[] = {
      {"no answer", {"", true}, 300ms, 0ms, false, "timed out"},
      {"stalls midway", {"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nabc", true}, 0ms, 1000ms, false, "too slow"},
      {"cancelled", {"", true}, 0ms, 0ms, true, "the transfer was cancelled"},
  };
  for (const auto& c : cases) {
    CannedServer server({c.reply});
    // The request keeps only a pointer to this flag, so it has to outlive the transfer. Here it is
    // set before the start, and the cancel must still be noticed.
    std::atomic<bool> cancel{c.cancel};
    HttpRequest req = get(server.url());
    req.timeout = c.timeout;
    req.stall_timeout = c.stall;
    req.cancel = &cancel;
    auto start = std::chrono::steady_clock::now();
    auto r = http_stream(req, {});
    auto took = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(r) << c.name;
    EXPECT_NE(r.error().find(c.error), std::string::npos) << c.name << ": " << r.error();
    // A wide margin for slow machines; it tells a working limit from a transfer that merely ends
    // some day.
    EXPECT_LT(took, 10s) << c.name;
  }
}

}  // namespace
}  // namespace brontal::net
