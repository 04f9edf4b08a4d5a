// Bounded memory of the backend link under a hostile backend.
//   bounds_bench   (cmake --build build --target bench_bounds)
// Each run has a fresh link to a local WebSocket peer (peer.mjs) and a callback server in front
// of it, and prints the run's peak resident memory (VmHWM, reset before each run):
//   1. a backend that stops reading while 110 callbacks of 2 MB are posted (the writes stick, the
//      outbound queue holds its bound);
//   2. twenty frames of the largest size the link takes (8 MiB of JSON zeros, the costliest text
//      to parse per byte) in a row, and how long a message sent after them waits;
//   3. callback amplification: ten 2 MB bodies of 70,000 tiny messages each to a backend that
//      does not read.
// It prints; it never fails on a number. Goal: no run above 512 MB.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <signal.h>
#include <spdlog/spdlog.h>
#include <sys/wait.h>
#include <unistd.h>

#include "server/callback.hpp"
#include "server/listener.hpp"
#include "websocket/client.hpp"
#include "websocket/link.hpp"

using namespace brontal;
using namespace std::chrono_literals;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {

long status_kb(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string k;
  long value = 0;
  while (in >> k) {
    if (k == key) {
      in >> value;
      return value;
    }
    in.ignore(1 << 20, '\n');
  }
  return 0;
}

// Starts a new peak: the kernel resets VmHWM to the current resident size.
void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

class Peer {
 public:
  Peer() {
    int to[2], from[2];
    if (pipe(to) != 0 || pipe(from) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(to[0], 0);
      dup2(from[1], 1);
      execlp("node", "node", BRONTAL_BENCH_PEER, nullptr);
      _exit(127);
    }
    close(to[0]);
    close(from[1]);
    in_ = to[1];
    out_ = fdopen(from[0], "r");
    char line[256];
    if (std::fgets(line, sizeof line, out_) && std::string(line).rfind("listening ", 0) == 0) port_ = std::atoi(line + 10);
  }
  ~Peer() {
    if (pid_ <= 0) return;
    close(in_);
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  int port() const { return port_; }
  void send(const std::string& line) {
    std::string l = line + "\n";
    (void)!write(in_, l.data(), l.size());
  }

 private:
  pid_t pid_ = -1;
  int in_ = -1;
  FILE* out_ = nullptr;
  int port_ = 0;
};

class CountingEmitter final : public server::EventEmitter {
 public:
  void emit(const std::string&, const ordered_json&) override { ++events; }
  std::atomic<long> events{0};
};

// A link to the peer with a callback server in front of it, for one run.
struct Rig {
  std::unique_ptr<websocket::BackendLink> link;
  std::shared_ptr<server::CallbackServer> callback;
  std::uint16_t port = 0;
  std::atomic<long> messages{0};
  std::atomic<bool> done{false};
  Clock::time_point done_at;
  std::future<void> ended;
  Runtime& rt;

  explicit Rig(Runtime& runtime, int peer_port) : rt(runtime) {
    link = std::make_unique<websocket::BackendLink>(
        "ws://127.0.0.1:" + std::to_string(peer_port), 1, 2, "bench-token", websocket::network_link_connector(),
        nullptr, [this](const json& m) {
          ++messages;
          if (string_member(m, "type") == "bench_done") {
            done_at = Clock::now();
            done = true;
          }
        });
    ended = asio::co_spawn(rt.executor(), link->run(), asio::use_future);
    auto [frontend_tx, frontend_rx] = server::FrontendQueue::make(rt.executor());
    auto emitter = std::make_shared<CountingEmitter>();
    rt.spawn(server::forward_to_frontend(emitter, std::move(frontend_rx)));
    auto bound = server::CallbackServer::bind(server::ServerState{link->sender(), frontend_tx}, 0);
    if (!bound) {
      std::fprintf(stderr, "%s\n", bound.error().c_str());
      std::exit(1);
    }
    callback = std::move(*bound);
    port = callback->port();
    rt.spawn([](std::shared_ptr<server::CallbackServer> s) -> Task<void> { (void)co_await s->run(); }(callback));
    std::this_thread::sleep_for(300ms);
  }
  ~Rig() {
    asio::co_spawn(rt.executor(), callback->stop(), asio::use_future).get();
    link->stop();
    ended.wait_for(5s);
  }
};

// Posts the bodies in sequence over one keep-alive connection; how many got 200.
int post(std::uint16_t port, const std::string& body, int times) {
  asio::io_context io;
  beast::tcp_stream stream(io);
  stream.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
  beast::flat_buffer buffer;
  int ok = 0;
  for (int i = 0; i < times; ++i) {
    http::request<http::string_body> req{http::verb::post, "/callback", 11};
    req.set(http::field::host, "127.0.0.1:" + std::to_string(port));
    req.set(http::field::content_type, "application/json");
    req.body() = body;
    req.prepare_payload();
    http::write(stream, req);
    http::response<http::string_body> res;
    http::read(stream, buffer, res);
    ok += res.result() == http::status::ok;
  }
  return ok;
}

void report(const char* what, Clock::time_point started, const std::string& more) {
  std::printf("%-58s peak %6.1f MB  (%5.1f s)%s\n", what, static_cast<double>(status_kb("VmHWM:")) / 1024.0,
              std::chrono::duration<double>(Clock::now() - started).count(), more.c_str());
}

}  // namespace

int main() {
  // One error line per refused message would measure the log.
  spdlog::set_level(spdlog::level::off);
  Runtime rt(4, 2);
  Runtime::set_current(&rt);
  Peer peer;
  if (!peer.port()) {
    std::fprintf(stderr, "the peer did not start\n");
    return 1;
  }
  std::printf("bounded memory of the backend link (resident at start %.1f MB)\n",
              static_cast<double>(status_kb("VmRSS:")) / 1024.0);

  {
    Rig rig(rt, peer.port());
    reset_peak();
    auto started = Clock::now();
    peer.send(R"({"cmd":"stop"})");
    std::this_thread::sleep_for(100ms);
    std::string body = R"({"account_id":"a","messages":[{"type":"t","to":"u","text":")" +
                       std::string(2'000'000 - 64, 'y') + "\"}]}";
    int ok = post(rig.port, body, 110);
    report("1. 110 posts of 2 MB, backend not reading", started, "  " + std::to_string(ok) + " answered 200");
  }
  {
    Rig rig(rt, peer.port());
    reset_peak();
    auto started = Clock::now();
    peer.send(R"({"cmd":"frames","count":20,"bytes":)" + std::to_string(websocket::kMaxBackendFrameBytes) + "}");
    while (!rig.done && Clock::now() - started < 120s) std::this_thread::sleep_for(5ms);
    char more[96];
    std::snprintf(more, sizeof more, "  the message after them handled at %.1f s",
                  std::chrono::duration<double>(rig.done_at - started).count());
    report("2. 20 frames of 8 MiB in a row", started, rig.done ? more : "  the message after them never came");
  }
  {
    Rig rig(rt, peer.port());
    reset_peak();
    auto started = Clock::now();
    peer.send(R"({"cmd":"stop"})");
    std::this_thread::sleep_for(100ms);
    std::string messages;
    const std::string tiny = R"({"type":"text","to":"user"},)";
    int count = 0;
    for (; messages.size() + tiny.size() < 2'000'000 - 40; ++count) messages += tiny;
    messages.pop_back();
    std::string body = R"({"account_id":"a","messages":[)" + messages + "]}";
    int ok = post(rig.port, body, 10);
    std::string what = "3. 10 bodies of 2 MB, " + std::to_string(count) + " tiny messages each, not read";
    report(what.c_str(), started, "  " + std::to_string(ok) + " answered 200");
  }
  rt.shutdown();
  return 0;
}
