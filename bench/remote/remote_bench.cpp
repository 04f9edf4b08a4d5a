// Remote link benchmark.
//   remote_bench [posts=20000] [senders=4]   (cmake --build build --target bench_remote)
// Posts callbacks over keep-alive HTTP connections (one sequence per sender) and measures
//   1. the reference: the same posts to a minimal HTTP server on the same run time that answers
//      {"status":"ok"} and does nothing else: round trip p50/p99 and posts per second;
//   2. the callback server relaying into a backend link connected to a local WebSocket sink:
//      round trip p50/p99, posts per second, and each post's delay to its frame at the sink
//      (p50/p99), with the sink checking that no frame is lost or reordered per sender;
//   3. the resident memory before, after the run and after a second run (it should stay flat).
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <signal.h>
#include <spdlog/spdlog.h>
#include <sys/wait.h>
#include <unistd.h>

#include "common/async_sync.hpp"
#include "server/callback.hpp"
#include "server/listener.hpp"
#include "websocket/client.hpp"

using namespace brontal;
using namespace std::chrono_literals;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {

std::int64_t wall_micros() {
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

long rss_kb() {
  std::ifstream in("/proc/self/status");
  std::string key;
  long value = 0;
  while (in >> key) {
    if (key == "VmRSS:") {
      in >> value;
      return value;
    }
    in.ignore(1 << 20, '\n');
  }
  return 0;
}

std::uint16_t free_port() {
  asio::io_context io;
  tcp::acceptor a(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  return a.local_endpoint().port();
}

// The reference: a server that reads each request and answers it, nothing else.
Task<void> reference_session(tcp::socket socket) {
  beast::tcp_stream stream(std::move(socket));
  beast::flat_buffer buffer;
  for (;;) {
    http::request<http::string_body> req;
    auto [ec, n] = co_await http::async_read(stream, buffer, req, asio::as_tuple(asio::use_awaitable));
    if (ec) co_return;
    http::response<http::string_body> res{http::status::ok, 11};
    res.set(http::field::content_type, "application/json");
    res.body() = R"({"status":"ok"})";
    res.keep_alive(req.keep_alive());
    res.prepare_payload();
    auto [wec, wn] = co_await http::async_write(stream, res, asio::as_tuple(asio::use_awaitable));
    if (wec) co_return;
  }
}

Task<void> reference_server(std::shared_ptr<tcp::acceptor> acceptor) {
  for (;;) {
    auto [ec, socket] = co_await acceptor->async_accept(asio::as_tuple(asio::use_awaitable));
    if (ec) co_return;
    socket.set_option(tcp::no_delay(true));
    asio::co_spawn(acceptor->get_executor(), reference_session(std::move(socket)), asio::detached);
  }
}

struct Run {
  std::vector<double> micros;  // round trips
  double seconds = 0;
  int failed = 0;
};

// `senders` threads, each posting its share in sequence over one keep-alive connection.
Run post_all(std::uint16_t port, int posts, int senders) {
  Run run;
  std::vector<std::vector<double>> per(senders);
  std::atomic<int> failed{0};
  auto start = Clock::now();
  std::vector<std::thread> threads;
  for (int s = 0; s < senders; ++s) {
    threads.emplace_back([&, s] {
      asio::io_context io;
      beast::tcp_stream stream(io);
      stream.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
      stream.socket().set_option(tcp::no_delay(true));
      beast::flat_buffer buffer;
      int share = posts / senders + (s < posts % senders ? 1 : 0);
      for (int i = 0; i < share; ++i) {
        http::request<http::string_body> req{http::verb::post, "/callback", 11};
        req.set(http::field::host, "127.0.0.1:" + std::to_string(port));
        req.set(http::field::content_type, "application/json");
        req.body() = R"({"account_id":"bench","messages":[{"type":"text","to":"u","text":")" + std::to_string(s) +
                     ":" + std::to_string(i) + ":" + std::to_string(wall_micros()) + "\"}]}";
        req.prepare_payload();
        auto t0 = Clock::now();
        http::write(stream, req);
        http::response<http::string_body> res;
        http::read(stream, buffer, res);
        per[s].push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
        if (res.result() != http::status::ok) ++failed;
      }
    });
  }
  for (auto& t : threads) t.join();
  run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  for (auto& v : per) run.micros.insert(run.micros.end(), v.begin(), v.end());
  run.failed = failed.load();
  return run;
}

double pick(std::vector<double> v, double q) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(q * static_cast<double>(v.size())))];
}

void report(const char* what, const Run& r) {
  std::printf("%-34s p50 %7.1f us  p99 %7.1f us  %8.0f posts/s  failed %d\n", what, pick(r.micros, 0.5),
              pick(r.micros, 0.99), static_cast<double>(r.micros.size()) / r.seconds, r.failed);
}

class CountingEmitter final : public server::EventEmitter {
 public:
  void emit(const std::string&, const ordered_json&) override { ++events; }
  std::atomic<long> events{0};
};

}  // namespace

int main(int argc, char** argv) {
  int posts = argc > 1 ? std::atoi(argv[1]) : 20000;
  int senders = argc > 2 ? std::atoi(argv[2]) : 4;
  spdlog::set_level(spdlog::level::warn);  // one info line per post would measure the console
  Runtime rt(4, 2);
  Runtime::set_current(&rt);

  // The sink, as the backend.
  int to_sink[2], from_sink[2];
  if (pipe(to_sink) != 0 || pipe(from_sink) != 0) return 1;
  pid_t sink = fork();
  if (sink == 0) {
    dup2(to_sink[0], 0);
    dup2(from_sink[1], 1);
    execlp("node", "node", BRONTAL_BENCH_SINK, std::to_string(posts).c_str(), nullptr);
    _exit(127);
  }
  FILE* sink_out = fdopen(from_sink[0], "r");
  char line[512];
  auto next_line = [&] { return std::fgets(line, sizeof line, sink_out) ? std::string(line) : std::string(); };
  std::string first = next_line();
  if (first.rfind("listening ", 0) != 0) {
    std::fprintf(stderr, "sink did not start: %s\n", first.c_str());
    return 1;
  }
  int sink_port = std::atoi(first.c_str() + 10);

  // The reference server.
  auto ref_port = free_port();
  auto acceptor = std::make_shared<tcp::acceptor>(rt.executor(),
                                                  tcp::endpoint(asio::ip::make_address("127.0.0.1"), ref_port));
  rt.spawn(reference_server(acceptor));

  // The remote link: backend link client, interface forwarder and callback server.
  auto [client, backend_tx] =
      websocket::WebSocketClient::create("ws://127.0.0.1:" + std::to_string(sink_port), 1, 2, "bench-token", nullptr);
  websocket::start_websocket_client(client);
  auto [frontend_tx, frontend_rx] = server::FrontendQueue::make(rt.executor());
  auto emitter = std::make_shared<CountingEmitter>();
  rt.spawn(server::forward_to_frontend(emitter, std::move(frontend_rx)));
  auto bound = server::CallbackServer::bind(server::ServerState{backend_tx, frontend_tx}, 0);
  if (!bound) {
    std::fprintf(stderr, "%s\n", bound.error().c_str());
    return 1;
  }
  auto callback = std::move(*bound);
  auto port = callback->port();
  frontend_tx.reset();
  rt.spawn([](std::shared_ptr<server::CallbackServer> s) -> Task<void> {
    auto served = co_await s->run();
    if (!served) std::fprintf(stderr, "%s\n", served.error().c_str());
  }(callback));
  std::this_thread::sleep_for(300ms);

  std::printf("remote link: %d posts from %d senders, one message each\n", posts, senders);
  long rss_start = rss_kb();
  for (int round = 1; round <= 2; ++round) {
    auto ref = post_all(ref_port, posts, senders);
    auto events_before = emitter->events.load();
    auto ours = post_all(port, posts, senders);
    std::string sink_report = next_line();
    while (emitter->events.load() - events_before < posts) std::this_thread::sleep_for(1ms);
    std::this_thread::sleep_for(200ms);
    std::printf("round %d\n", round);
    report("  reference (HTTP answer only)", ref);
    report("  callback server (relay + answer)", ours);
    std::printf("  post -> backend frame: %s", sink_report.c_str());
    std::printf("  interface events: %ld of %d\n", emitter->events.load() - events_before, posts);
    std::printf("  resident memory: %ld kB (start %ld kB)\n", rss_kb(), rss_start);
  }
  asio::co_spawn(rt.executor(), callback->stop(), asio::use_future).get();
  // The link's stop is a task on the run time: wait for it, so the sink sees the link end.
  asio::co_spawn(rt.executor(), client->stop(), asio::use_future).get();
  asio::post(acceptor->get_executor(), [acceptor] {
    boost::system::error_code ec;
    acceptor->close(ec);
  });
  close(to_sink[1]);
  kill(sink, SIGTERM);
  waitpid(sink, nullptr, 0);
  std::this_thread::sleep_for(100ms);
  rt.shutdown();
  return 0;
}
