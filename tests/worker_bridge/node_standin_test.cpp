// Worker node sessions against the staged gateway stand-in, which checks each node's signature
// with Node's own crypto and lists the nodes it accepted.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <mutex>
#include <thread>

#include "common/fs.hpp"
#include "common/strings.hpp"
#include "device_identity/device_identity.hpp"
#include "net/http_client.hpp"
#include "platform/process.hpp"
#include "support/gateway_standin.hpp"
#include "support/log_capture.hpp"
#include "support/run_task.hpp"
#include "support/temp_home.hpp"
#include "worker_bridge/node_bridge.hpp"

namespace brontal::worker_bridge {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

using test::staged_gateway;

int free_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // Value initialisation leaves sin_port at 0, which is the request for a kernel-chosen port.
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

// Polls f every 20 ms until it holds or the limit passes. f may run many times, so it must be
// repeatable.
template <class F>
bool eventually(F f, std::chrono::milliseconds limit) {
  for (auto end = Clock::now() + limit; Clock::now() < end; std::this_thread::sleep_for(20ms))
    if (f()) return true;
  // One last check after the deadline, so a condition that came true during the final sleep still
  // counts, and f runs at least once even with a zero limit.
  return f();
}

// Gives a void task a value to return, so that it can go through test::run_on. The task is a
// parameter of the lambda and not a capture: parameters live in the coroutine frame, captures only
// in the lambda object.
void run(Runtime& rt, Task<void> task) {
  auto wrapped = [](Task<void> t) -> Task<bool> {
    co_await std::move(t);
    co_return true;
  };
  test::run_on(rt, wrapped(std::move(task)));
}

// Records each invocation request; answers it through the session when told to.
class RecordingForwarder : public InvokeForwarder {
 public:
  // Read when a request arrives, so a test sets it before pushing the invocation.
  bool answer = false;
  Task<void> forward_invoke_request(std::shared_ptr<WorkerNodeBridge> session, json payload) override {
    {
      // The lock covers only the push. It must be released before the co_await below, because a
      // coroutine may resume on another thread and a std::mutex has to be unlocked by the thread
      // that locked it.
      std::lock_guard lk(m_);
      seen_.push_back(payload);
    }
    if (answer) {
      json result = {{"id", payload["id"]}, {"nodeId", payload["nodeId"]}, {"ok", true}, {"payload", {{"out", "done"}}}};
      co_await session->send_request("node.invoke.result", std::move(result));
    }
  }
  // Returns a copy taken under the lock, so the test thread can inspect it while a runtime thread
  // appends.
  std::vector<json> seen() const {
    std::lock_guard lk(m_);
    return seen_;
  }

 private:
  mutable std::mutex m_;
  std::vector<json> seen_;
};

class NodeStandIn : public ::testing::Test {
 protected:
  test::TempHome home;
  test::LogCapture logs;
  Runtime rt{4, 2};
  std::shared_ptr<RecordingForwarder> forwarder = std::make_shared<RecordingForwarder>();
  // Built from home, so home must stay declared above it.
  fs::path record = home.path() / "record.jsonl";
  int port = free_port();
  // Empty until start_standin, which lets each test choose the environment first.
  std::optional<test::GatewayStandIn> standin;

  void SetUp() override {
    if (!path_exists(staged_gateway() / "openclaw.mjs")) GTEST_SKIP() << "the gateway stand-in is not staged";
    Runtime::set_current(&rt);
    fs::create_directories(home.data_dir());
  }
  void TearDown() override {
    rt.shutdown();
    standin.reset();
    Runtime::set_current(nullptr);
  }

  void start_standin(std::vector<std::pair<std::string, std::string>> env = {}) {
    env.push_back({"OPENCLAW_GATEWAY_TOKEN", "tok-node"});
    env.push_back({"OPENCLAW_STANDIN_RECORD", record.string()});
    standin.emplace(port, home.data_dir(), std::move(env));
    // The process needs time to start listening; until then control returns nullopt, so the first
    // parsed state reply marks it as ready.
    ASSERT_TRUE(eventually([&] { return control("GET", "/standin/state").has_value(); }, 10s));
  }

  std::optional<json> control(const std::string& method, const std::string& path, const json& body = nullptr) {
    net::HttpRequest r;
    r.method = method;
    r.url = "http://127.0.0.1:" + std::to_string(port) + path;
    r.allow_http = true;
    r.timeout = 5s;
    if (!body.is_null()) {
      r.body = body.dump();
      r.headers.push_back({"Content-Type", "application/json"});
    }
    auto res = net::http_request(r);
    if (!res || !res->success()) return std::nullopt;
    auto v = json::parse(res->body, nullptr, false);
    if (v.is_discarded()) return std::nullopt;
    return v;
  }
  // A failed request reads as an empty list, so polling lambdas can call this without checking.
  json nodes() {
    auto s = control("GET", "/standin/state");
    return s ? (*s)["nodes"] : json::array();
  }
  std::vector<json> recorded(const std::string& kind) {
    std::vector<json> out;
    auto text = read_file(record);
    if (!text) return out;
    for (auto& line : split(*text, '\n')) {
      // Parsing without exceptions lets blank or half-written lines be skipped.
      auto v = json::parse(line, nullptr, false);
      if (!v.is_discarded() && v.value("kind", "") == kind) out.push_back(v);
    }
    return out;
  }

  std::shared_ptr<WorkerNodeBridge> session(std::uint64_t id, NodeBridgeOptions options = {}) {
    // Overrides whatever the caller set, so identity files stay inside the temporary home.
    options.data_dir = home.data_dir();
    return WorkerNodeBridge::create(rt.executor(), id, "ws://127.0.0.1:" + std::to_string(port), "tok-node",
                                    forwarder, options);
  }
  // Returns the reason part of each matching log line. An empty reason still yields an entry, "",
  // which differs from an empty vector. The prefix includes the text after the id, so worker 10
  // does not match worker 100.
  std::vector<std::string> ended_lines(std::uint64_t id) {
    std::string prefix = "[worker-bridge] local OpenClaw node session for worker " + std::to_string(id) + " ended: ";
    std::vector<std::string> out;
    for (auto& m : logs.messages())
      if (m.starts_with(prefix)) out.push_back(m.substr(prefix.size()));
    return out;
  }
};

TEST_F(NodeStandIn, WorkerJoinsAsASignedNodeAndCarriesInvocationsBothWays) {
  start_standin();
  auto s = session(42);
  run(rt, s->on_hello(json::parse(R"({"displayName":" W1 ","platform":"windows","caps":["screen"]})")));
  ASSERT_TRUE(eventually([&] { return nodes().size() == 1; }, 5s));
  json node = nodes()[0];
  EXPECT_EQ(node["displayName"], "W1");
  EXPECT_EQ(node["platform"], "win32");
  EXPECT_EQ(node["clientId"], "node-host");
  EXPECT_EQ(node["caps"], json::parse(R"(["screen"])"));
  // The gateway lists the node once it has answered the connect; the line comes as the answer is read.
  EXPECT_TRUE(eventually([&] { return logs.contains("[worker-bridge] connected worker 42 to local OpenClaw as W1"); }, 5s));

  auto connects = recorded("connect");
  ASSERT_EQ(connects.size(), 1u);
  EXPECT_EQ(connects[0]["signatureVerified"], true);
  EXPECT_EQ(connects[0]["params"]["role"], "node");

  // The identity is the worker's own file, owner-only, and the node is keyed by its device id.
  struct stat st{};
  ASSERT_EQ(::stat(s->identity_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  auto stored = device_identity::StoredIdentity::parse(*read_file(s->identity_path()));
  ASSERT_TRUE(stored);
  EXPECT_EQ(node["nodeId"], stored->device_id);

  forwarder->answer = true;
  auto pushed = control("POST", "/standin/node-invoke", {{"id", "inv-1"}, {"command", "system.run"}});
  ASSERT_TRUE(pushed);
  ASSERT_TRUE(eventually([&] { return forwarder->seen().size() == 1; }, 3s));
  EXPECT_EQ(forwarder->seen()[0], json({{"id", "inv-1"}, {"nodeId", stored->device_id}, {"command", "system.run"},
                                        {"params", json::object()}}));
  ASSERT_TRUE(eventually([&] { return !control("GET", "/standin/state").value()["invokes"][0]["result"].is_null(); }, 3s));
  EXPECT_EQ(control("GET", "/standin/state").value()["invokes"][0]["result"],
            json({{"id", "inv-1"}, {"nodeId", stored->device_id}, {"ok", true}, {"payload", {{"out", "done"}}}}));

  EXPECT_TRUE(test::run_on(rt, s->send_node_event({{"event", "screen.changed"}})));
  ASSERT_TRUE(eventually([&] {
    for (auto& r : recorded("request"))
      if (r["method"] == "node.event" && r["params"] == json({{"event", "screen.changed"}})) return true;
    return false;
  }, 3s));

  // A suspension takes the node off the list at once, and it stays off until the next hello.
  run(rt, s->suspend("worker reported node disconnect"));
  EXPECT_TRUE(eventually([&] { return nodes().empty(); }, 1s));
  EXPECT_FALSE(test::run_on(rt, s->send_node_event(json::object())));
  std::this_thread::sleep_for(1500ms);
  EXPECT_TRUE(nodes().empty());
  EXPECT_EQ(recorded("connect").size(), 1u);
  EXPECT_TRUE(ended_lines(42).empty());

  run(rt, s->on_hello(json::parse(R"({"displayName":"W1","platform":"windows","caps":["screen"]})")));
  ASSERT_TRUE(eventually([&] { return nodes().size() == 1; }, 5s));
  // A changed description reconnects with it, one connection at a time.
  run(rt, s->on_hello(json::parse(R"({"displayName":"W2","platform":"linux"})")));
  ASSERT_TRUE(eventually([&] { return nodes().size() == 1 && nodes()[0]["displayName"] == "W2"; }, 5s));
  for (auto& c : recorded("node.connected")) EXPECT_EQ(c["liveConnections"], 1) << c.dump();
  EXPECT_TRUE(ended_lines(42).empty());
}

TEST_F(NodeStandIn, RefusedConnectsAreRetriedAfterOneTwoAndFourSeconds) {
  start_standin({{"OPENCLAW_STANDIN_NODE_CONNECT", "refuse"}});
  auto s = session(9);
  run(rt, s->on_hello(json{{"displayName", "W9"}}));
  // The fourth connect is due about 1 + 2 + 4 = 7 s after the first, so 12 s leaves room.
  ASSERT_TRUE(eventually([&] { return recorded("connect").size() >= 4; }, 12s));
  auto connects = recorded("connect");
  const double want[] = {1000, 2000, 4000};
  for (int i = 0; i < 3; ++i) {
    double gap = connects[i + 1]["ts"].get<double>() - connects[i]["ts"].get<double>();
    // Timestamps are in milliseconds: the first gap must lie within 700 to 1300.
    EXPECT_NEAR(gap, want[i], 300) << i;
  }
  auto lines = ended_lines(9);
  // Three and not four, since the fourth attempt may not have been logged as ended yet.
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[0], "node connect refused by the stand-in");
  EXPECT_TRUE(nodes().empty());
}

TEST_F(NodeStandIn, ASuspensionDuringTheHandshakeEndsThatAttemptAtOnce) {
  start_standin();
  ASSERT_TRUE(control("POST", "/standin/switches", {{"NODE_CONNECT", "ignore"}}));
  auto s = session(5);
  run(rt, s->on_hello(json{{"displayName", "W5"}}));
  // Once the connect is recorded, the session is waiting for a response that will not come, which
  // is the state the suspension has to interrupt.
  ASSERT_TRUE(eventually([&] { return recorded("connect").size() == 1; }, 5s));
  run(rt, s->suspend("worker websocket disconnected"));
  // The next hello connects right away instead of after the unanswered attempt's 5 s.
  ASSERT_TRUE(control("POST", "/standin/switches", {{"NODE_CONNECT", nullptr}}));
  run(rt, s->on_hello(json{{"displayName", "W5"}}));
  // The 2 s limit is below the 5 s response timeout, so waiting out the old attempt would fail
  // here.
  EXPECT_TRUE(eventually([&] { return nodes().size() == 1; }, 2s));
  EXPECT_EQ(recorded("connect").size(), 2u);
  EXPECT_TRUE(ended_lines(5).empty());
}

TEST_F(NodeStandIn, EachHandshakeFailureEndsTheAttemptWithItsText) {
  start_standin();
  NodeBridgeOptions quick;
  // Short timeouts let the two timeout cases finish within the 3 s wait below.
  quick.challenge_timeout = 400ms;
  quick.response_timeout = 400ms;
  struct Case {
    const char* name;
    const char* value;
    const char* text;  // "..." at the end: the start of the text
  } cases[] = {
      {"CHALLENGE", "none", "timeout waiting for connect.challenge"},
      {"CHALLENGE", "empty", "OpenClaw connect.challenge missing nonce"},
      {"CHALLENGE", "number", "OpenClaw connect.challenge missing nonce"},
      {"CHALLENGE", "close-before", "connection closed before connect.challenge"},
      {"NODE_CONNECT", "refuse-empty", ""},
      {"NODE_CONNECT", "refuse-no-message", "connect failed"},
      {"NODE_CONNECT", "close", "connection closed before connect response"},
      {"NODE_CONNECT", "ignore", "timeout waiting for connect response"},
  };
  // Each case takes a new worker id, 101 onwards, so its ended lines cannot mix with those of
  // another case.
  std::uint64_t id = 100;
  std::vector<std::shared_ptr<WorkerNodeBridge>> sessions;
  for (const auto& c : cases) {
    // Clears both switches first, so only the current case's switch is in force.
    ASSERT_TRUE(control("POST", "/standin/switches", {{"CHALLENGE", nullptr}, {"NODE_CONNECT", nullptr}}));
    ASSERT_TRUE(control("POST", "/standin/switches", {{c.name, c.value}}));
    sessions.push_back(session(++id, quick));
    run(rt, sessions.back()->on_hello(json::object()));
    ASSERT_TRUE(eventually([&] { return !ended_lines(id).empty(); }, 3s)) << c.name << "=" << c.value;
    // Compares the first line only, as retries may already have added more.
    EXPECT_EQ(ended_lines(id)[0], c.text) << c.name << "=" << c.value;
    // Stops the retries; otherwise earlier sessions could join once the switches are cleared and
    // upset the single-node check after the loop.
    run(rt, sessions.back()->suspend("done"));
  }
  // A padded nonce is carried and signed trimmed.
  ASSERT_TRUE(control("POST", "/standin/switches", {{"CHALLENGE", "padded"}, {"NODE_CONNECT", nullptr}}));
  sessions.push_back(session(++id, quick));
  run(rt, sessions.back()->on_hello(json::object()));
  ASSERT_TRUE(eventually([&] { return nodes().size() == 1; }, 3s));
  EXPECT_EQ(recorded("connect").back()["signatureVerified"], true);
  EXPECT_TRUE(ended_lines(id).empty());

  // The gateway is gone: the connect itself fails.
  standin->kill();
  // Scans all the lines because losing the open connection may be logged first, with another text,
  // before a retry finds nothing listening.
  EXPECT_TRUE(eventually([&] {
    for (auto& line : ended_lines(id))
      if (line.starts_with("connect failed: ")) return true;
    return false;
  }, 5s));
}

}  // namespace
}  // namespace brontal::worker_bridge
