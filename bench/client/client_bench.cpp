// Gateway client benchmark.
//   client_bench [events=100000] [round_trips=1000]   (cmake --build build --target bench_client)
// Starts a scripted peer on an ephemeral port (or uses BRONTAL_BENCH_URL, e.g. a running
// stand-in), connects through OpenClawWsState, then measures
//   1. a burst of N events pushed by the peer, as emitted to the page by the forwarder:
//      events per second and per-event latency (peer send -> emit) p50/p99; checks that no
//      event is lost or reordered;
//   2. the "chat.send" request round trip (request -> response) and a full chat turn
//      (send -> final event), p50/p99.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <spdlog/spdlog.h>

#include "bench/common/bench_support.hpp"
#include "common/async_sync.hpp"

using namespace brontal;
using brontal::test::run_on;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

std::int64_t wall_micros() {
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

class CountingBackend : public core::ShellBackend {
 public:
  Result<void> emit(const std::string& event, const ordered_json& payload) override {
    if (event != "openclaw-gateway-event") return {};
    if (payload.value("event", "") != burst_event) return {};
    const auto& p = payload["payload"];
    std::lock_guard lk(m);
    seqs.push_back(p.value("seq", -1L));
    latency_us.push_back(wall_micros() - p.value("t", std::int64_t{0}));
    last = Clock::now();
    cv.notify_all();
    return {};
  }
  Result<void> open_url(const std::string&) override { return {}; }
  void post_main(std::function<void()> fn) override { fn(); }
  void request_exit(int) override {}
  void restart() override {}
  int run(const shell::ApplicationContext&, core::RunHooks) override { return 0; }

  std::string burst_event = "bench.event";
  std::mutex m;
  std::condition_variable cv;
  std::vector<long> seqs;
  std::vector<std::int64_t> latency_us;
  Clock::time_point last;
};

}  // namespace

int main(int argc, char** argv) {
  long events = argc > 1 ? std::atol(argv[1]) : 100000;
  int trips = argc > 2 ? std::atoi(argv[2]) : 1000;
  if (!std::getenv("BENCH_VERBOSE")) spdlog::set_level(spdlog::level::warn);  // per-event info lines would measure the console

  std::optional<bench::ScriptedPeer> peer;
  std::string url;
  if (const char* u = std::getenv("BRONTAL_BENCH_URL"); u && *u) {
    url = u;
  } else {
    peer.emplace(BRONTAL_BENCH_PEER);
    url = peer->url();
    if (url.empty()) return 2;
  }

  int rc = 0;
  {
    CountingBackend backend;
    bench::ClientRig rig(backend, url);
    auto& rt = rig.rt();
    auto client = rig.connect();
    if (!client) return 2;
    // The handshake completes after the socket opens; a first turn proves the link is ready.
    for (int i = 0; i < 50; ++i) {
      if (run_on(rt, client->send_chat_and_wait("warm up", std::nullopt, 5s))) break;
      std::this_thread::sleep_for(100ms);
    }

    // 1. Burst.
    auto started = Clock::now();
    auto sent = run_on(rt, client->send_chat("/push bench.event " + std::to_string(events), std::nullopt, std::nullopt));
    if (!sent) {
      std::fprintf(stderr, "burst request failed: %s\n", sent.error().c_str());
      return 2;
    }
    {
      std::unique_lock lk(backend.m);
      backend.cv.wait_for(lk, 120s, [&] { return static_cast<long>(backend.seqs.size()) >= events; });
    }
    std::vector<long> seqs;
    std::vector<std::int64_t> lat;
    Clock::time_point last;
    {
      std::lock_guard lk(backend.m);
      seqs = backend.seqs;
      lat = backend.latency_us;
      last = backend.last;
    }
    bool in_order = static_cast<long>(seqs.size()) == events;
    for (long i = 0; in_order && i < events; ++i) in_order = seqs[static_cast<size_t>(i)] == i;
    double secs = std::chrono::duration<double>(last - started).count();
    std::printf("burst: %ld events, %zu emitted, %s, %.0f events/s, latency p50 %.3f ms p99 %.3f ms\n", events,
                seqs.size(), in_order ? "none lost or reordered" : "LOST OR REORDERED",
                static_cast<double>(seqs.size()) / secs, bench::percentile(lat, 0.5) / 1000.0,
                bench::percentile(lat, 0.99) / 1000.0);
    if (!in_order) rc = 1;

    // 2. Round trips.
    std::vector<double> request_ms, turn_ms;
    for (int i = 0; i < trips; ++i) {
      auto t0 = Clock::now();
      auto r = run_on(rt, client->send_chat("ping " + std::to_string(i), std::nullopt, std::nullopt));
      request_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
      if (!r) rc = 1;
    }
    for (int i = 0; i < trips; ++i) {
      auto t0 = Clock::now();
      auto r = run_on(rt, client->send_chat_and_wait("turn " + std::to_string(i), std::nullopt, 10s));
      turn_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
      if (!r) rc = 1;
    }
    std::printf("chat.send request round trip: %d, p50 %.3f ms p99 %.3f ms\n", trips, bench::percentile(request_ms, 0.5),
                bench::percentile(request_ms, 0.99));
    std::printf("chat turn (send -> final): %d, p50 %.3f ms p99 %.3f ms\n", trips, bench::percentile(turn_ms, 0.5),
                bench::percentile(turn_ms, 0.99));
  }
  return rc;
}
