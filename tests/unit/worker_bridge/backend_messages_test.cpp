// The worker messages of the backend link read as plain values: device ids, what each message asks
// of the registry, and the messages the registry writes.
#include "worker_bridge/backend_messages.hpp"

#include <gtest/gtest.h>

namespace brontal::worker_bridge {
namespace {

using Kind = BridgeAction::Kind;

// A text that does not parse is recorded as a failure and replaced by a null value, so the empty
// result is never dereferenced and the calling table runs on to its other rows.
json parse(const char* text) {
  auto v = parse_json(text);
  EXPECT_TRUE(v) << text;
  return v ? *v : json();
}

// Two spellings are accepted: a JSON number written as a plain integer, and a text of decimal
// digits with at most one leading plus. 42.0 and 4e1 are whole in value but still refused, as are
// spaces around the digits, hex and an empty text. The upper bound is exact in both spellings:
// 18446744073709551615 is read, one more gives no value instead of wrapping round to 0.
TEST(ParseU64, AcceptsIntegersAndDecimalTexts) {
  struct Case {
    const char* json_text;
    std::optional<std::uint64_t> want;
  } cases[] = {
      {"42", 42},
      {"\"42\"", 42},
      {"\"+42\"", 42},
      {"0", 0},
      {"\"007\"", 7},
      {"18446744073709551615", 18446744073709551615ull},
      {"\"18446744073709551615\"", 18446744073709551615ull},
      {"\"+18446744073709551615\"", 18446744073709551615ull},
      {"18446744073709551616", std::nullopt},
      {"\"18446744073709551616\"", std::nullopt},
      {"\"99999999999999999999\"", std::nullopt},
      {"-42", std::nullopt},
      {"\"-42\"", std::nullopt},
      {"42.0", std::nullopt},
      {"42.5", std::nullopt},
      {"4e1", std::nullopt},
      {"\"42.0\"", std::nullopt},
      {"\" 42\"", std::nullopt},
      {"\"42 \"", std::nullopt},
      {"\"\"", std::nullopt},
      {"\"+\"", std::nullopt},
      {"\"++42\"", std::nullopt},
      {"\"0x2a\"", std::nullopt},
      {"true", std::nullopt},
      {"null", std::nullopt},
      {"[42]", std::nullopt},
      {"{\"id\":42}", std::nullopt},
  };
  for (const auto& c : cases) {
    // The value needs a name of its own, because parse_u64 takes the address of a JSON value.
    json v = parse(c.json_text);
    EXPECT_EQ(parse_u64(&v), c.want) << c.json_text;
  }
  EXPECT_EQ(parse_u64(nullptr), std::nullopt) << "missing member";
  json negative_built = -1;  // a signed value built in code, not parsed
  EXPECT_EQ(parse_u64(&negative_built), std::nullopt);
  // The JSON library keeps a parsed 5 as unsigned but one built from int64_t as signed. Both must
  // be accepted, so the reader has to look at the sign of the value and not just at its stored
  // type.
  json positive_built = std::int64_t{5};
  EXPECT_EQ(parse_u64(&positive_built), 5u);
}

// The field that names the worker depends on the type: device_status is read from device_id, the
// worker_node messages from source_device_id. A status row that carries only source_device_id
// therefore gives None. The id 0 and the null pointers in the None rows are fillers that the loop
// does not compare.
TEST(ReadBackendMessage, DispatchTable) {
  struct Case {
    const char* message;
    Kind kind;
    std::uint64_t id;
    // A null pointer means the reason is not compared, while "" is a real expectation: a bye with
    // an empty reason text keeps it, and the default text is used only when the reason is missing
    // or not a text.
    const char* reason;  // Suspend
    // Written as JSON text. For Hello it is only the worker member of the payload, for the other
    // two kinds the whole payload. The text "null" expects a JSON null: a worker member that is
    // present but null still counts as a hello, a missing one does not.
    const char* value;   // Hello, NodeEvent, InvokeResult
  } cases[] = {
      // status of a worker device
      {R"({"type":"device_status","device_id":"+42","status":"offline"})", Kind::Suspend, 42,
       "worker websocket disconnected", nullptr},
      {R"({"type":"device_status","device_id":42,"status":"Offline"})", Kind::None, 0, nullptr, nullptr},
      {R"({"type":"device_status","device_id":42,"status":"online"})", Kind::None, 0, nullptr, nullptr},
      {R"({"type":"device_status","source_device_id":42,"status":"offline"})", Kind::None, 0, nullptr, nullptr},
      {R"({"type":"device_status","device_id":"-42","status":"offline"})", Kind::None, 0, nullptr, nullptr},
      // hello
      {R"({"type":"worker_node_hello","source_device_id":"42","payload":{"worker":{"displayName":"W1"}}})", Kind::Hello,
       42, nullptr, R"({"displayName":"W1"})"},
      {R"({"type":"worker_node_hello","source_device_id":42,"payload":{"worker":null}})", Kind::Hello, 42, nullptr,
       "null"},
      {R"({"type":"worker_node_hello","source_device_id":42,"payload":{}})", Kind::None, 0, nullptr, nullptr},
      {R"({"type":"worker_node_hello","source_device_id":42,"payload":[{"worker":{}}]})", Kind::None, 0, nullptr,
       nullptr},
      {R"({"type":"worker_node_hello","source_device_id":42.5,"payload":{"worker":{}}})", Kind::None, 0, nullptr,
       nullptr},
      {R"({"type":"worker_node_hello","payload":{"worker":{}}})", Kind::None, 0, nullptr, nullptr},
      // bye
      {R"({"type":"worker_node_bye","source_device_id":42})", Kind::Suspend, 42, "worker reported node disconnect",
       nullptr},
      {R"({"type":"worker_node_bye","source_device_id":42,"payload":{"reason":5}})", Kind::Suspend, 42,
       "worker reported node disconnect", nullptr},
      {R"({"type":"worker_node_bye","source_device_id":42,"payload":"gone"})", Kind::Suspend, 42,
       "worker reported node disconnect", nullptr},
      {R"({"type":"worker_node_bye","source_device_id":42,"payload":{"reason":""}})", Kind::Suspend, 42, "", nullptr},
      {R"({"type":"worker_node_bye","source_device_id":42,"payload":{"reason":" shut down "}})", Kind::Suspend, 42,
       " shut down ", nullptr},
      {R"({"type":"worker_node_bye","source_device_id":true})", Kind::None, 0, nullptr, nullptr},
      // event and invoke result: the payload goes on whole
      {R"({"type":"worker_node_event","source_device_id":7,"payload":{"event":"e","n":[1]}})", Kind::NodeEvent, 7,
       nullptr, R"({"event":"e","n":[1]})"},
      {R"({"type":"worker_node_event","source_device_id":7})", Kind::None, 0, nullptr, nullptr},
      {R"({"type":"worker_node_invoke_result","source_device_id":"7","payload":{"id":"r1","ok":true}})",
       Kind::InvokeResult, 7, nullptr, R"({"id":"r1","ok":true})"},
      {R"({"type":"worker_node_invoke_result","source_device_id":"7","payload":null})", Kind::None, 0, nullptr,
       nullptr},
      // anything else
      {R"({"type":"worker_node_invoke","target_device_id":7,"payload":{}})", Kind::None, 0, nullptr, nullptr},
      {R"({"type":"wx_command","command":"hi","source_device_id":7})", Kind::None, 0, nullptr, nullptr},
      {R"({"type":5,"source_device_id":7})", Kind::None, 0, nullptr, nullptr},
      {R"({"source_device_id":7,"payload":{"worker":{}}})", Kind::None, 0, nullptr, nullptr},
      {R"([1,2])", Kind::None, 0, nullptr, nullptr},
      {R"("worker_node_hello")", Kind::None, 0, nullptr, nullptr},
  };
  for (const auto& c : cases) {
    auto action = read_backend_message(parse(c.message));
    EXPECT_EQ(action.kind, c.kind) << c.message;
    // After a wrong kind the other fields would only add noise to the failure, and a None action
    // has nothing further to compare.
    if (action.kind != c.kind || c.kind == Kind::None) continue;
    EXPECT_EQ(action.device_id, c.id) << c.message;
    if (c.reason) EXPECT_EQ(action.reason, c.reason) << c.message;
    // Both sides are compared as JSON values, so key order and spacing in the table's text do not
    // matter.
    if (c.value) EXPECT_EQ(action.value, parse(c.value)) << c.message;
  }
}

// The id and nodeId are copied as JSON values of whatever type they had: 12 stays a number and
// {"x":1} stays an object. When the request lacks them they are written as null, not left out.
TEST(WorkerBridgeMessages, UnavailableResultCopiesIdAndNodeIdWithSortedKeys) {
  struct Case {
    const char* request;
    const char* want;
  } cases[] = {
      {R"({"id":"r1","nodeId":"n1","command":"system.run"})",
       R"({"error":{"code":"WORKER_OFFLINE","message":"worker node is offline or stale"},"id":"r1","nodeId":"n1","ok":false})"},
      {R"({"command":"system.run"})",
       R"({"error":{"code":"WORKER_OFFLINE","message":"worker node is offline or stale"},"id":null,"nodeId":null,"ok":false})"},
      {R"({"id":12,"nodeId":{"x":1}})",
       R"({"error":{"code":"WORKER_OFFLINE","message":"worker node is offline or stale"},"id":12,"nodeId":{"x":1},"ok":false})"},
  };
  for (const auto& c : cases) {
    auto built = build_worker_unavailable_invoke_result(parse(c.request), kWorkerOfflineCode, kWorkerOfflineMessage);
    // The comparison is on the text, because comparing JSON values would not show the order of the
    // keys.
    EXPECT_EQ(to_compact_text(built), c.want) << c.request;
  }
  // The code and message come from the caller, so the same builder serves a second cause; only the
  // error object is compared here.
  auto down =
      build_worker_unavailable_invoke_result(parse("{}"), kGatewayDisconnectedCode, kGatewayDisconnectedMessage);
  EXPECT_EQ(to_compact_text(down["error"]),
            R"({"code":"GO_GATEWAY_DISCONNECTED","message":"bridge is not connected to go gateway"})");
}

// "Unchanged" is about the values: the payload goes in as nodeId, id, params, command and comes
// out with sorted keys at both levels. The largest 64-bit id must appear digit for digit, which a
// signed or floating-point conversion would spoil.
TEST(WorkerBridgeMessages, InvokeMessageCarriesThePayloadUnchanged) {
  auto payload = parse(R"({"nodeId":"n","id":"r1","params":{"z":1,"a":[true]},"command":"system.run"})");
  EXPECT_EQ(to_compact_text(build_worker_invoke_message(18446744073709551615ull, payload)),
            R"({"payload":{"command":"system.run","id":"r1","nodeId":"n","params":{"a":[true],"z":1}},)"
            R"("target_device_id":18446744073709551615,"type":"worker_node_invoke"})");
}

}  // namespace
}  // namespace brontal::worker_bridge
