// The registry between a real node session and the gateway stand-in: an invocation request goes to
// the backend while the link is up and the worker fresh, and is answered at once otherwise.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <atomic>
#include <fstream>

#include "common/fs.hpp"
#include "net/http_client.hpp"
#include "platform/process.hpp"
#include "support/gateway_standin.hpp"
#include "support/log_capture.hpp"
#include "support/peer_process.hpp"
#include "support/run_task.hpp"
#include "support/temp_home.hpp"
#include "worker_bridge/manager.hpp"

namespace brontal::worker_bridge {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using test::eventually;

class GatewayStandIn {
 public:
  // `record_` is declared before `process_` because the process's environment is built from it.
  // The port is fixed and repeated in `control`, so both must change together.
  GatewayStandIn(const fs::path& dir)
      : record_(dir / "record.jsonl"),
        process_(18889, dir, {{"OPENCLAW_GATEWAY_TOKEN", "tk"}, {"OPENCLAW_STANDIN_RECORD", record_.string()}}) {}

  // One control call: the answer's JSON, or null.
  json control(const std::string& path, const std::string& body = "") {
    net::HttpRequest r;
    r.method = body.empty() ? "GET" : "POST";
    r.url = "http://127.0.0.1:18889/standin/" + path;
    r.allow_http = true;
    r.timeout = 5s;
    if (!body.empty()) {
      r.body = body;
      r.headers.push_back({"Content-Type", "application/json"});
    }
    auto res = net::http_request(r);
    if (!res || !res->success()) return nullptr;
    auto v = parse_json(res->body);
    return v ? *v : json(nullptr);
  }

  // The params of every "node.invoke.result" the stand-in received, oldest first.
  std::vector<json> invoke_results() const {
    // The file is read from the start on each call. A missing file gives an empty list, and a line
    // that does not parse yet, such as one half written, is skipped and picked up by a later call.
    std::vector<json> out;
    std::ifstream in(record_);
    for (std::string line; std::getline(in, line);) {
      auto r = parse_json(line);
      if (r && r->value("kind", "") == "request" && r->value("method", "") == "node.invoke.result")
        out.push_back((*r)["params"]);
    }
    return out;
  }

 private:
  fs::path record_;
  test::GatewayStandIn process_;
};

class BridgeRelayTest : public ::testing::Test {
 protected:
  void SetUp() override { Runtime::set_current(&rt); }
  // The runtime is shut down while it is still the current one; only then is the pointer cleared.
  void TearDown() override {
    rt.shutdown();
    Runtime::set_current(nullptr);
  }
  Runtime rt{4, 2};
  test::TempHome home;
};

TEST_F(BridgeRelayTest, InvokeRequestsGoToTheBackendOrAreAnsweredUnavailable) {
  GatewayStandIn gateway(home.path());
  ASSERT_TRUE(eventually([&] { return !gateway.control("state").is_null(); }, 10s)) << "stand-in not up";

  auto config = home.path() / ".openclaw.json";
  ASSERT_TRUE(write_file_atomic(config, R"({"gateway":{"auth":{"token":" tk "}}})", 0600));
  auto queue = std::make_shared<websocket::OutboundQueue>(rt.executor(), 4096);
  std::atomic<std::uint64_t> now{1'700'000'000'000};
  NodeBridgeOptions options;
  options.data_dir = home.path();
  options.clock = [&now] { return now.load(); };
  auto made = WorkerBridgeManager::create_from_config(config, websocket::OutboundSender(queue), options);
  ASSERT_TRUE(made) << made.error();
  auto manager = *made;
  auto handle = [&](const char* text) {
    test::run_on(rt, [](auto m, json msg) -> Task<int> {
      co_await m->handle_gateway_message(std::move(msg));
      co_return 0;
    }(manager, *parse_json(text)));
  };

  handle(R"({"type":"worker_node_hello","source_device_id":42,"payload":{"worker":{"displayName":"W1"}}})");
  std::string node_id;
  ASSERT_TRUE(eventually(
      [&] {
        auto nodes = gateway.control("state").value("nodes", json::array());
        if (nodes.empty()) return false;
        node_id = nodes[0].value("nodeId", "");
        return true;
      },
      10s))
      << "the node never connected";

  auto invoke = [&](const std::string& id) {
    auto body = json{{"nodeId", node_id}, {"payload", {{"id", id}, {"nodeId", node_id}, {"command", "system.run"}}}};
    ASSERT_EQ(gateway.control("node-invoke", body.dump()).value("ok", false), true) << id;
  };
  auto result_of = [&](const std::string& id) {
    json found;
    eventually(
        [&] {
          for (auto& r : gateway.invoke_results())
            if (r.value("id", "") == id) found = r;
          return !found.is_null();
        },
        5s);
    return found;
  };
  auto unavailable = [&](const std::string& id, const char* code, const char* message) {
    return json{{"error", {{"code", code}, {"message", message}}}, {"id", id}, {"nodeId", node_id}, {"ok", false}};
  };

  // The backend link is not up yet.
  invoke("r-down");
  EXPECT_EQ(result_of("r-down"),
            unavailable("r-down", "GO_GATEWAY_DISCONNECTED", "bridge is not connected to go gateway"));

  // Up, and the last hello exactly 45 s ago: relayed to the backend.
  manager->set_gateway_connected();
  now += 45'000;
  invoke("r-up");
  std::deque<websocket::OutboundItem> sent;
  ASSERT_TRUE(eventually(
      [&] {
        sent = queue->drain();
        return !sent.empty();
      },
      5s));
  EXPECT_EQ(sent.front().text, R"({"payload":{"command":"system.run","id":"r-up","nodeId":")" + node_id +
                                   R"("},"target_device_id":42,"type":"worker_node_invoke"})");

  // One millisecond later the worker counts as gone.
  now += 1;
  invoke("r-stale");
  EXPECT_EQ(result_of("r-stale"), unavailable("r-stale", "WORKER_OFFLINE", "worker node is offline or stale"));
  EXPECT_EQ(gateway.invoke_results().size(), 2u) << "the relayed request was answered too";

  // A queue that has no room refuses the request, which is answered as if the link were down.
  test::LogCapture logs;
  now -= 1;
  ASSERT_TRUE(websocket::OutboundSender(queue).send(websocket::GatewayOutboundMessage::raw(std::string(3900, 'x'))));
  invoke("r-full");
  EXPECT_EQ(result_of("r-full"),
            unavailable("r-full", "GO_GATEWAY_DISCONNECTED", "bridge is not connected to go gateway"));
  EXPECT_TRUE(logs.contains("[worker-bridge] invoke for worker 42 not sent to the backend: outbound queue full"));
}

}  // namespace
}  // namespace brontal::worker_bridge
