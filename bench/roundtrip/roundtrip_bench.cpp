// Request round trip through the gateway client against a raw WebSocket echo, one peer, one run.
//   roundtrip_bench [round_trips=5000]   (cmake --build build --target bench_roundtrip)
// The scripted peer of tests/client answers both: a bare transport stream sends a request frame
// and waits for its answer, and the client sends the same request with `request()`. The two
// alternate in blocks, so drift in the machine's load falls on both alike.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <spdlog/spdlog.h>

#include "bench/common/bench_support.hpp"
#include "net/websocket.hpp"

using namespace brontal;
using brontal::test::run_on;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kBlock = 100;

class QuietBackend : public core::ShellBackend {
 public:
  Result<void> emit(const std::string&, const ordered_json&) override { return {}; }
  Result<void> open_url(const std::string&) override { return {}; }
  void post_main(std::function<void()> fn) override { fn(); }
  void request_exit(int) override {}
  void restart() override {}
  int run(const shell::ApplicationContext&, core::RunHooks) override { return 0; }
};

double micros_since(Clock::time_point t0) {
  return std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
}

// One request frame and its answer per trip, read as the client reads frames: parsed, matched by id.
AsyncResult<void> raw_block(std::shared_ptr<net::WebSocket> ws, int& next_id, std::vector<double>& out) {
  for (int k = 0; k < kBlock; ++k) {
    std::string id = "raw-" + std::to_string(next_id++);
    auto t0 = Clock::now();
    if (!ws->send_text(R"({"type":"req","id":")" + id + R"(","method":"bench.echo","params":{"i":)" +
                       std::to_string(k) + "}}"))
      co_return fail("the raw link closed");
    for (;;) {
      auto m = co_await ws->next();
      if (m.kind != net::WsMessage::Kind::Text) co_return fail("the raw link ended: " + m.data);
      auto frame = parse_json(m.data);
      if (frame && frame->is_object() && frame->value("type", "") == "res" && frame->value("id", "") == id) break;
    }
    out.push_back(micros_since(t0));
  }
  co_return Result<void>{};
}

AsyncResult<void> client_block(std::shared_ptr<openclaw_ws::OpenClawWebSocketClient> client,
                               std::vector<double>& out) {
  for (int k = 0; k < kBlock; ++k) {
    json params = json::object();
    params["i"] = k;
    auto t0 = Clock::now();
    auto r = co_await client->request("bench.echo", std::move(params));
    if (!r) co_return fail("request failed: " + r.error());
    out.push_back(micros_since(t0));
  }
  co_return Result<void>{};
}

void print(const char* label, const std::vector<double>& us) {
  std::printf("%-44s %zu trips, p50 %7.1f us  p99 %7.1f us  mean %7.1f us\n", label, us.size(),
              bench::percentile(us, 0.5), bench::percentile(us, 0.99), bench::mean(us));
}

}  // namespace

int main(int argc, char** argv) {
  int trips = argc > 1 ? std::max(kBlock, std::atoi(argv[1])) : 5000;
  if (!std::getenv("BENCH_VERBOSE")) spdlog::set_level(spdlog::level::warn);  // console lines would measure the terminal

  bench::ScriptedPeer peer(BRONTAL_BENCH_PEER);
  if (peer.url().empty()) return 2;

  int rc = 0;
  {
    QuietBackend backend;
    bench::ClientRig rig(backend, peer.url());
    auto& rt = rig.rt();
    auto client = rig.connect();
    if (!client) return 2;
    bool ready = false;
    for (int i = 0; i < 50 && !ready; ++i) {  // the handshake completes after the socket opens
      ready = run_on(rt, client->request("bench.echo", json::object())).has_value();
      if (!ready) std::this_thread::sleep_for(100ms);
    }
    auto raw = run_on(rt, net::WebSocket::connect(rt.executor(), peer.url()));
    if (!ready || !raw) {
      std::fprintf(stderr, "no link: %s\n", raw ? "the client did not become ready" : raw.error().c_str());
      return 2;
    }

    std::vector<double> raw_us, client_us, warm;
    int next_id = 0;
    (void)run_on(rt, raw_block(*raw, next_id, warm));
    (void)run_on(rt, client_block(client, warm));
    for (int done = 0; done < trips && rc == 0; done += kBlock) {
      auto a = run_on(rt, raw_block(*raw, next_id, raw_us));
      auto b = run_on(rt, client_block(client, client_us));
      if (!a || !b) {
        std::fprintf(stderr, "%s\n", (!a ? a : b).error().c_str());
        rc = 1;
      }
    }
    print("raw WebSocket echo (bare transport):", raw_us);
    print("gateway request through the client:", client_us);
    double raw50 = bench::percentile(raw_us, 0.5), client50 = bench::percentile(client_us, 0.5);
    std::printf("client over raw: p50 %.2fx, mean %.2fx (goal: at most 1.5x)\n", raw50 > 0 ? client50 / raw50 : 0.0,
                bench::mean(raw_us) > 0 ? bench::mean(client_us) / bench::mean(raw_us) : 0.0);

    (*raw)->close();
  }
  return rc;
}
