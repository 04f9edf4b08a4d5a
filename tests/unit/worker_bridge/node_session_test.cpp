// The worker node session without a socket: the worker's description as the gateway sees it,
// the signed connect frame, each wait of the handshake, the live connection's messages, and the
// session state that hellos, suspensions and ended connections change.
#include <gtest/gtest.h>
#include <sodium.h>

#include <sys/stat.h>

#include <functional>

#include "common/fs.hpp"
#include "worker_bridge/node_bridge.hpp"
#include "worker_bridge/node_frames.hpp"
#include "worker_bridge/node_session.hpp"
#include "support/fixed_identity.hpp"
#include "support/log_capture.hpp"
#include "support/run_task.hpp"
#include "support/temp_home.hpp"

namespace brontal::worker_bridge {
namespace {

using namespace std::chrono_literals;
namespace di = device_identity;
using net::WsMessage;

di::DeviceIdentity fixed_identity() { return test::fixed_identity(7); }

// A signature that does not decode or has the wrong length is refused first, because the libsodium
// call takes no signature length and reads crypto_sign_BYTES bytes from the pointer. It returns 0
// for a match.
bool verifies(const di::DeviceIdentity& id, const std::string& signature, const std::string& payload) {
  auto sig = di::base64url_decode(signature);
  return sig && sig->size() == crypto_sign_BYTES &&
         crypto_sign_verify_detached(sig->data(), reinterpret_cast<const unsigned char*>(payload.data()),
                                     payload.size(), id.signing_key.public_key.data()) == 0;
}

// Every object of the text has its keys in ascending order.
bool keys_sorted(const ordered_json& v) {
  // The argument must be an ordered_json, which keeps the order of the text; plain json sorts its
  // keys itself and would pass every time. Arrays have no keys of their own, but objects inside
  // them are still checked.
  if (v.is_array()) return std::all_of(v.begin(), v.end(), keys_sorted);
  if (!v.is_object()) return true;
  std::string last;
  for (auto it = v.begin(); it != v.end(); ++it) {
    // The first key has no predecessor to compare with. The strict comparison also refuses a key
    // equal to the one before it.
    if (it != v.begin() && !(last < it.key())) return false;
    last = it.key();
    if (!keys_sorted(it.value())) return false;
  }
  return true;
}

// Texts are trimmed first, and a blank or non-text member counts as missing. Platform names are
// then matched with case: "windows" and "win32" give win32, "macos" and "darwin" give darwin, and
// other names give linux, so "Windows" and "MacOS" end up as linux too. A missing platform gives
// darwin, not linux.
TEST(WorkerDescription, MembersAreTrimmedDefaultedAndPlatformsMapped) {
  struct Case {
    const char* worker;
    const char* display_name;
    const char* platform;
    const char* device_family;
    // Falls back to the display name after that has been trimmed and defaulted: " W1 " gives W1,
    // and a worker without any name gives Remote Worker.
    const char* instance_id;
    // Has no default: a missing or blank model stays without a value, which lets the connect frame
    // leave the member out.
    std::optional<std::string> model;
    // Passed on as it came, whatever its type: the text "x" stays a text and " a " keeps its
    // spaces. Only a missing member becomes an empty array. The braces in the last row build an
    // array with one element.
    json caps;
  } cases[] = {
      {"null", "Remote Worker", "darwin", "worker-node", "Remote Worker", std::nullopt, json::array()},
      {"[1,2]", "Remote Worker", "darwin", "worker-node", "Remote Worker", std::nullopt, json::array()},
      {R"({"displayName":" W1 ","platform":"windows"})", "W1", "win32", "worker-node", "W1", std::nullopt, json::array()},
      {R"({"platform":" windows "})", "Remote Worker", "win32", "worker-node", "Remote Worker", std::nullopt, json::array()},
      {R"({"platform":"win32"})", "Remote Worker", "win32", "worker-node", "Remote Worker", std::nullopt, json::array()},
      {R"({"platform":"Windows"})", "Remote Worker", "linux", "worker-node", "Remote Worker", std::nullopt, json::array()},
      {R"({"platform":"MacOS"})", "Remote Worker", "linux", "worker-node", "Remote Worker", std::nullopt, json::array()},
      {R"({"platform":"macos"})", "Remote Worker", "darwin", "worker-node", "Remote Worker", std::nullopt, json::array()},
      {R"({"platform":"darwin"})", "Remote Worker", "darwin", "worker-node", "Remote Worker", std::nullopt, json::array()},
      {R"({"platform":"linux"})", "Remote Worker", "linux", "worker-node", "Remote Worker", std::nullopt, json::array()},
      {R"({"platform":"freebsd"})", "Remote Worker", "linux", "worker-node", "Remote Worker", std::nullopt, json::array()},
      {R"({"platform":"   "})", "Remote Worker", "darwin", "worker-node", "Remote Worker", std::nullopt, json::array()},
      {R"({"platform":5})", "Remote Worker", "darwin", "worker-node", "Remote Worker", std::nullopt, json::array()},
      {R"({"displayName":"  ","instanceId":" i-1 "})", "Remote Worker", "darwin", "worker-node", "i-1", std::nullopt, json::array()},
      {R"({"displayName":7,"deviceFamily":" Studio "})", "Remote Worker", "darwin", "Studio", "Remote Worker", std::nullopt, json::array()},
      {R"({"modelIdentifier":"   "})", "Remote Worker", "darwin", "worker-node", "Remote Worker", std::nullopt, json::array()},
      {R"({"modelIdentifier":" M2 ","caps":"x"})", "Remote Worker", "darwin", "worker-node", "Remote Worker", "M2", "x"},
      {R"({"caps":[" a "],"commands":{"k":1}})", "Remote Worker", "darwin", "worker-node", "Remote Worker", std::nullopt, {" a "}},
  };
  for (const auto& c : cases) {
    auto d = WorkerDescription::read(json::parse(c.worker));
    EXPECT_EQ(d.display_name, c.display_name) << c.worker;
    EXPECT_EQ(d.platform, c.platform) << c.worker;
    EXPECT_EQ(d.device_family, c.device_family) << c.worker;
    EXPECT_EQ(d.instance_id, c.instance_id) << c.worker;
    // No row gives a version, so the default is expected throughout; a given version is checked
    // after the loop.
    EXPECT_EQ(d.version, "kavri-worker-bridge/0.1.0") << c.worker;
    EXPECT_EQ(d.model_identifier, c.model) << c.worker;
    EXPECT_EQ(d.caps, c.caps) << c.worker;
  }
  // An object is accepted for commands just as it is, with no check that it is a list.
  EXPECT_EQ(WorkerDescription::read(json::parse(R"({"commands":{"k":1}})")).commands, json::parse(R"({"k":1})"));
  EXPECT_EQ(WorkerDescription::read(json::parse(R"({"version":" 2.0 "})")).version, "2.0");
}

// The identity, nonce, time and request id are all passed in, so the frame can be checked member
// by member and its signature against a text written out by hand.
TEST(NodeConnectFrame, IsSignedOverTheV3TextWithKeysInOrder) {
  auto identity = fixed_identity();
  auto worker = WorkerDescription::read(
      json::parse(R"({"displayName":" W1 ","platform":" windows ","deviceFamily":" Studio ","modelIdentifier":"M2","caps":["x"]})"));
  // Goes through the text that would be sent and back into ordered_json, so that the key order
  // checked next is the order on the wire.
  ordered_json frame = ordered_json::parse(
      to_compact_text(node_connect_frame(worker, "tok", identity, "n-1", 1700000000123, "req-1")));
  EXPECT_TRUE(keys_sorted(frame)) << frame.dump();
  EXPECT_EQ(frame["type"], "req");
  EXPECT_EQ(frame["id"], "req-1");
  EXPECT_EQ(frame["method"], "connect");
  const auto& p = frame["params"];
  EXPECT_EQ(p["minProtocol"], 3);
  EXPECT_EQ(p["maxProtocol"], 3);
  EXPECT_EQ(p["role"], "node");
  EXPECT_EQ(p["scopes"], ordered_json::array());
  EXPECT_EQ(p["auth"], ordered_json::parse(R"({"token":"tok"})"));
  EXPECT_EQ(p["caps"], ordered_json::parse(R"(["x"])"));
  EXPECT_EQ(p["commands"], ordered_json::array());
  EXPECT_EQ(p["client"], ordered_json::parse(R"({"deviceFamily":"Studio","displayName":"W1","id":"node-host",
      "instanceId":"W1","mode":"node","modelIdentifier":"M2","platform":"win32","version":"kavri-worker-bridge/0.1.0"})"));
  const auto& d = p["device"];
  EXPECT_EQ(d["id"], identity.device_id);
  EXPECT_EQ(d["publicKey"], identity.public_key);
  EXPECT_EQ(d["nonce"], "n-1");
  // Checked apart from the value, since the comparison below would also hold for a signed or
  // floating-point number.
  EXPECT_TRUE(d["signedAt"].is_number_unsigned());
  EXPECT_EQ(d["signedAt"], 1700000000123u);
  // The frame keeps the family's case; the signed text lower-cases it.
  std::string signed_text = "v3|" + identity.device_id + "|node-host|node|node||1700000000123|tok|n-1|win32|studio";
  // The signature covers the values after mapping and trimming: " windows " is signed as win32 and
  // " Studio " as studio. Change a part, its place or a separator in the builder and the check
  // fails.
  EXPECT_TRUE(verifies(identity, d["signature"].get<std::string>(), signed_text));

  // A null description, an empty token and time 0 show the least a frame can hold. The model
  // member must be absent, not null.
  auto bare = ordered_json::parse(
      to_compact_text(node_connect_frame(WorkerDescription::read(nullptr), "", identity, "n", 0, "r")));
  EXPECT_FALSE(bare["params"]["client"].contains("modelIdentifier"));
  // Empty parts keep their separators: with no token the text reads "0||n", so the parts after it
  // do not move up.
  EXPECT_TRUE(verifies(identity, bare["params"]["device"]["signature"].get<std::string>(),
                       "v3|" + identity.device_id + "|node-host|node|node||0||n|darwin|worker-node"));
}

mode_t mode_of(const fs::path& p) {
  struct stat st{};
  ::stat(p.c_str(), &st);
  // Drops the file type bits and keeps the permissions, so the result can be compared with 0600 or
  // 0700.
  return st.st_mode & 0777;
}

// The first call creates the identity file and the second finds it again: the device id stays the
// same between the frames while the request id is new. A device id that changed would make the
// same worker look like another device on each connection.
TEST(NodeConnectFrame, LoadsTheWorkersOwnIdentityFileEachTime) {
  test::TempHome home;
  fs::path path = worker_identity_path(home.data_dir(), 42);
  EXPECT_EQ(path, home.data_dir() / "worker-node-bridge" / "openclaw-device-42.json");
  auto first = build_node_connect_frame(json::object(), "tok", path, "n-1");
  ASSERT_TRUE(first) << first.error();
  // Only the owner may read or write the file, and only the owner may enter its folder; both are
  // created by the call above.
  EXPECT_EQ(mode_of(path), 0600u);
  EXPECT_EQ(mode_of(path.parent_path()), 0700u);
  auto second = build_node_connect_frame(json::object(), "tok", path, "n-2");
  ASSERT_TRUE(second) << second.error();
  auto a = json::parse(first->text), b = json::parse(second->text);
  // The request id is returned beside the text because the handshake later picks out the answer by
  // it; the two must be the same id.
  EXPECT_EQ(a["id"], first->request_id);
  EXPECT_NE(first->request_id, second->request_id);
  EXPECT_EQ(a["params"]["device"]["id"], b["params"]["device"]["id"]);
  // The id in the frame is also compared with the file on disk, which shows that the identity used
  // was the stored one and not one made in memory.
  auto stored = di::StoredIdentity::parse(*read_file(path));
  ASSERT_TRUE(stored);
  EXPECT_EQ(a["params"]["device"]["id"], stored->device_id);

  // A file where the folder should be: the identity's own error text.
  test::TempHome blocked;
  // With a regular file at the data folder's path, the worker-node-bridge folder below it cannot
  // be created.
  ASSERT_TRUE(write_file_atomic(blocked.data_dir(), "x"));
  auto refused = build_node_connect_frame(json::object(), "tok", worker_identity_path(blocked.data_dir(), 1), "n");
  ASSERT_FALSE(refused);
  // Only the start is fixed, as the rest depends on the path.
  EXPECT_TRUE(refused.error().starts_with("Failed to create dir: ")) << refused.error();
}

TEST(NodeRequest, HasANewIdAndKeysInOrder) {
  // Parsed as ordered_json so that the dump below repeats the order of the text; the params go in
  // as z, a and must come out as a, z.
  ordered_json a = ordered_json::parse(node_request_text("node.event", json::parse(R"({"z":1,"a":2})")));
  // The id differs from call to call, so the expected text is built around the one received; its
  // dump brings the quotes along.
  EXPECT_EQ(a.dump(), R"({"id":)" + a["id"].dump() + R"(,"method":"node.event","params":{"a":2,"z":1},"type":"req"})");
  EXPECT_EQ(a["id"].get<std::string>().size(), 36u);
  // Null params are accepted too, and a second call must not reuse the id, or its answer could be
  // taken for that of the first.
  EXPECT_NE(json::parse(node_request_text("node.event", nullptr))["id"], a["id"]);
}

WsMessage text(const char* t) { return {WsMessage::Kind::Text, t}; }
// Close and Ended are separate kinds, but each reader below treats them alike: both are errors
// while the handshake waits, and both are a normal end once the link is live.
const WsMessage kClose{WsMessage::Kind::Close, {}};
const WsMessage kEnded{WsMessage::Kind::Ended, {}};
const WsMessage kBinary{WsMessage::Kind::Binary, "\x01"};
const WsMessage kPong{WsMessage::Kind::Pong, {}};
// The data of an Error message is the cause in words, which the readers put behind a prefix of
// their own.
const WsMessage kBroken{WsMessage::Kind::Error, "Connection reset by peer"};

// nullptr: the wait goes on; "=x": it ends with x; else it ends with that error text, "..."
// standing for a parser's words.
void expect_step(const std::optional<Result<std::string>>& got, const char* want, const std::string& what) {
  // A step without a value means the reader wants the next message, so there is no result to look
  // into.
  if (!want) {
    EXPECT_FALSE(got) << what;
    return;
  }
  ASSERT_TRUE(got) << what;
  // A bare "=" expects success with an empty text, which is how the tests below write a success
  // that carries no value.
  if (want[0] == '=') {
    EXPECT_EQ(*got, Result<std::string>(want + 1)) << what;
    return;
  }
  ASSERT_FALSE(*got) << what;
  std::string w = want;
  // For "invalid frame: ..." the three dots are cut off and the rest is a prefix test. Other texts
  // must match in full, and "" expects an error whose text is empty.
  if (w.ends_with("..."))
    EXPECT_TRUE(got->error().starts_with(w.substr(0, w.size() - 3))) << what << ": " << got->error();
  else
    EXPECT_EQ(got->error(), w) << what;
}

// Messages that are valid JSON but no challenge are passed over, even an array, while text that is
// no JSON ends the wait. Once the challenge event has come, a missing, blank or non-text nonce is
// an error and not a reason to wait on. The nonce is trimmed: "  n-1 " gives n-1.
TEST(NodeHandshake, ChallengeWait) {
  struct Case {
    WsMessage m;
    const char* want;
  } cases[] = {
      {text(R"({"type":"event","event":"connect.challenge","payload":{"nonce":"n-1"}})"), "=n-1"},
      {text(R"({"type":"event","event":"connect.challenge","payload":{"nonce":"  n-1 "}})"), "=n-1"},
      {text(R"({"type":"event","event":"connect.challenge","payload":{"nonce":"   "}})"), "OpenClaw connect.challenge missing nonce"},
      {text(R"({"type":"event","event":"connect.challenge","payload":{"nonce":5}})"), "OpenClaw connect.challenge missing nonce"},
      {text(R"({"type":"event","event":"connect.challenge"})"), "OpenClaw connect.challenge missing nonce"},
      {text(R"({"type":"event","event":"tick","payload":{"nonce":"n"}})"), nullptr},
      {text(R"({"type":"res","id":"x","ok":true})"), nullptr},
      {text("[1]"), nullptr},
      {text("not json"), "invalid frame: ..."},
      {kBinary, nullptr},
      {kPong, nullptr},
      {kClose, "connection closed before connect.challenge"},
      {kEnded, "connection closed before connect.challenge"},
      {kBroken, "read failed: Connection reset by peer"},
  };
  for (const auto& c : cases) {
    // A new handshake for each row, so nothing carries over from the message before.
    NodeHandshake h;
    expect_step(h.challenge_message(c.m), c.want, c.m.data);
  }
}

// An answer counts only if both the type is res and the id is that of the request; otherwise the
// wait goes on. The ok member must be the boolean true, so the text "true" is a refusal. The
// gateway's error message is used whenever it is a text, even an empty one, and "connect failed"
// stands in when it is missing or of another type.
TEST(NodeHandshake, ResponseWait) {
  struct Case {
    WsMessage m;
    const char* want;  // "=" success
  } cases[] = {
      {text(R"({"type":"res","id":"req-1","ok":true,"payload":{}})"), "="},
      {text(R"({"type":"res","id":"other","ok":true})"), nullptr},
      {text(R"({"type":"event","id":"req-1","ok":true})"), nullptr},
      {text(R"({"type":"res","id":"req-1","ok":"true"})"), "connect failed"},
      {text(R"({"type":"res","id":"req-1","ok":false,"error":{"message":"node connect refused"}})"), "node connect refused"},
      {text(R"({"type":"res","id":"req-1","ok":false,"error":{"message":""}})"), ""},
      {text(R"({"type":"res","id":"req-1","ok":false,"error":{"message":5}})"), "connect failed"},
      {text(R"({"type":"res","id":"req-1","ok":false})"), "connect failed"},
      {text("{"), "invalid frame: ..."},
      {kBinary, nullptr},
      {kClose, "connection closed before connect response"},
      {kEnded, "connection closed before connect response"},
      {kBroken, "read failed: Connection reset by peer"},
  };
  for (const auto& c : cases) {
    NodeHandshake h;
    auto got = h.response_message(c.m, "req-1");
    // The response carries no value on success, so it is turned into a text result that
    // expect_step can take. It stays empty when the wait goes on, and success becomes "" to match
    // the "=" rows.
    std::optional<Result<std::string>> as_text;
    if (got) as_text = *got ? Result<std::string>("") : Result<std::string>(fail(got->error()));
    expect_step(as_text, c.want, c.m.data);
  }
}

// A live link gives one of three outcomes for each message: a request to pass up, nothing to do,
// or the end of the connection. An invoke request whose payload is missing or not an object is
// skipped without ending the link.
TEST(NodeLink, OnlyInvokeRequestsWithObjectPayloadsGoUp) {
  auto invoke = read_node_link_message(
      text(R"({"type":"event","event":"node.invoke.request","payload":{"id":"i-1","nodeId":"n","command":"c"}})"));
  ASSERT_TRUE(std::holds_alternative<InvokeRequest>(invoke));
  EXPECT_EQ(std::get<InvokeRequest>(invoke).payload, json::parse(R"({"id":"i-1","nodeId":"n","command":"c"})"));

  // The last entry, 5, is valid JSON and so merely skipped; "nope" in the table below does not
  // parse and ends the connection.
  for (const char* skipped : {R"({"type":"event","event":"node.invoke.request","payload":[1]})",
                              R"({"type":"event","event":"node.invoke.request"})",
                              R"({"type":"event","event":"tick","payload":{}})",
                              R"({"type":"res","id":"x","ok":true})", "5"})
    EXPECT_TRUE(std::holds_alternative<KeepReading>(read_node_link_message(text(skipped)))) << skipped;
  EXPECT_TRUE(std::holds_alternative<KeepReading>(read_node_link_message(kBinary)));
  EXPECT_TRUE(std::holds_alternative<KeepReading>(read_node_link_message(kPong)));

  // Unlike in the handshake, a close is a success here, and a read error has the prefix "read loop
  // failed: " instead of "read failed: ".
  struct End {
    WsMessage m;
    const char* want;  // "=" success
  } ends[] = {{kClose, "="}, {kEnded, "="}, {kBroken, "read loop failed: Connection reset by peer"},
              {text("nope"), "invalid frame: ..."}};
  for (const auto& e : ends) {
    auto step = read_node_link_message(e.m);
    // Stops the test at a wrong outcome, since the std::get below would throw on it.
    ASSERT_TRUE(std::holds_alternative<ConnectionEnd>(step)) << e.m.data;
    const auto& r = std::get<ConnectionEnd>(step).outcome;
    std::optional<Result<std::string>> as_text = r ? Result<std::string>("") : Result<std::string>(fail(r.error()));
    expect_step(as_text, e.want, e.m.data);
  }
}

// A session's life as a script: 'H' hello with the description, 'h' hello with another one,
// 'S' suspension, 'o' socket opened, 'c' handshake completed, 'f' attempt failed, 'e' clean end.
struct Script {
  NodeSessionState state;
  // One entry for each step, in order, so a script's letters and its effects line up; an empty
  // text means that the step asked for nothing.
  std::vector<std::string> effects;
  void run(std::string_view steps) {
    for (char s : steps) {
      switch (s) {
        case 'H':
        case 'h': {
          // The two descriptions differ in the display name and also in the order of their keys.
          // The time is the same for every hello because no script looks at staleness.
          auto e = state.hello(s == 'H' ? json{{"displayName", "A"}, {"platform", "linux"}}
                                        : json{{"platform", "linux"}, {"displayName", "B"}},
                               1000);
          // Both flags go into one text, so a hello that asked for a start and a close at once
          // would show as "startclose" and fail the rows that expect only one.
          effects.push_back(std::string(e.start_loop ? "start" : "") + (e.close_link ? "close" : ""));
          break;
        }
        case 'S': {
          auto e = state.suspend();
          effects.push_back(std::string(e.log ? "log" : "") + (e.close_link ? "close" : ""));
          break;
        }
        // A false answer means that the session no longer wants this connection and the caller has
        // to close it; the handshake step below works the same way.
        case 'o': effects.push_back(state.socket_opened() ? "" : "close"); break;
        case 'c': effects.push_back(state.handshake_completed() ? "" : "close"); break;
        case 'f':
        case 'e': {
          // The flag says whether the attempt failed. The delay is the wait before the next
          // attempt in milliseconds, and 0 goes with a session that has been suspended.
          auto e = state.attempt_ended(s == 'f');
          effects.push_back(std::to_string(e.delay.count()) + (e.log ? " log" : ""));
          break;
        }
      }
    }
  }
};

// The wait doubles from 1000 ms for each failure: 1000, 2000, 4000, 8000, 16000. The next would be
// 32000 and is held at 30000, where it stays.
TEST(NodeSessionState, BackOffGrowsUntilAHandshakeCompletes) {
  Script s;
  s.run("H");
  for (int i = 0; i < 9; ++i) s.run("f");
  // Leaves out the first entry, which is the "start" of the hello.
  EXPECT_EQ(std::vector<std::string>(s.effects.begin() + 1, s.effects.end()),
            (std::vector<std::string>{"1000 log", "2000 log", "4000 log", "8000 log", "16000 log", "30000 log",
                                      "30000 log", "30000 log", "30000 log"}));
  s.effects.clear();
  // Goes on from the 30000 ms limit. The completed handshake resets the wait, so the clean end
  // gives 1000 without a log. That end still counts as a step, so the failure after it gives 2000.
  // The next socket opens without completing a handshake, which resets nothing, and its failure
  // gives 4000.
  s.run("ocefof");
  EXPECT_EQ(s.effects, (std::vector<std::string>{"", "", "1000", "2000 log", "", "4000 log"}));
}

// Each row is one order of events between the hellos and the connection loop. In "HSHS" the second
// hello gives no "start": the loop of the first has not ended yet, and a second one beside it
// would mean two connections for one worker. In "Hochf" the failure is not logged, because the
// session itself closed that connection to use the new description.
TEST(NodeSessionState, SuspensionsHellosAndTheConnectionsTheyClose) {
  struct Case {
    const char* steps;
    std::vector<std::string> effects;
  } cases[] = {
      // Before any hello nothing is live, so a suspension is no change.
      {"S", {""}},
      {"HS", {"start", "log"}},
      // Logged when the state changes, not on every later tick.
      {"HSSS", {"start", "log", "", ""}},
      {"HSHS", {"start", "log", "", "log"}},
      // A live connection closes; its end is ours, not logged, and the loop goes idle.
      {"HocSf", {"start", "", "", "logclose", "0"}},
      // During the handshake: the socket closes at once and no reconnection follows.
      {"HoSf", {"start", "", "logclose", "0"}},
      {"HoSc", {"start", "", "logclose", "close"}},
      // During the TCP connect: the new socket is closed as soon as it exists.
      {"HSoe", {"start", "log", "close", "0"}},
      // The same description keeps the connection, another one closes it and reconnects after 1 s.
      {"HocH", {"start", "", "", ""}},
      {"Hochf", {"start", "", "", "close", "1000"}},
      // Key order is no change.
      {"HocHh", {"start", "", "", "", "close"}},
      // A change during the attempt closes nothing: no connection is up yet.
      {"Hoh", {"start", "", ""}},
  };
  for (const auto& c : cases) {
    // A fresh state for each row, as the back-off and the suspension would otherwise leak into the
    // next script.
    Script s;
    s.run(c.steps);
    EXPECT_EQ(s.effects, c.effects) << c.steps;
  }
}

TEST(NodeSessionState, TargetAndStaleness) {
  NodeSessionState s;
  EXPECT_EQ(s.target(), std::nullopt);
  // Without a hello there is no time to measure from, and the session counts as stale.
  EXPECT_TRUE(s.is_stale(100'000));
  s.hello(nullptr, 100'000);
  // A null description is still a target and differs from having none: the worker has said hello
  // and is connected with default values.
  EXPECT_EQ(s.target(), json(nullptr));
  struct Case {
    // The hello came at 100000 and the limit of 45000 ms is itself allowed: 145000 is fresh,
    // 145001 is stale. The last two times lie before the hello, as after a clock set back. A bare
    // unsigned subtraction would wrap to a huge age there and wrongly give stale.
    std::uint64_t now;
    bool stale;
  } cases[] = {{100'000, false}, {145'000, false}, {145'001, true}, {99'000, false}, {0, false}};
  for (const auto& c : cases) EXPECT_EQ(s.is_stale(c.now), c.stale) << c.now;
  // Suspending also forgets the time of the hello. The session is therefore stale even at 100000,
  // the very moment of that hello, until another one arrives.
  s.suspend();
  EXPECT_EQ(s.target(), std::nullopt);
  EXPECT_EQ(s.last_hello_ms(), 0u);
  EXPECT_TRUE(s.is_stale(100'000));
}

// The connection loop as a machine, driven at chosen times; its actions as short words.
namespace nact = node_action;
namespace nev = node_event;
const link::Time t0 = link::Time() + 1000h;

std::string node_word(const NodeAction& action) {
  auto at = [](link::Time t) {
    return "+" + std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(t - t0).count());
  };
  return std::visit(
      [&](const auto& a) -> std::string {
        using A = std::decay_t<decltype(a)>;
        if constexpr (std::is_same_v<A, nact::WaitForHello>) return "wait for hello";
        if constexpr (std::is_same_v<A, nact::Connect>) return "connect";
        if constexpr (std::is_same_v<A, nact::Read>) return "read " + at(a.until);
        if constexpr (std::is_same_v<A, nact::Build>) return "build " + a.nonce;
        if constexpr (std::is_same_v<A, nact::WriteConnect>) return "write " + a.text;
        if constexpr (std::is_same_v<A, nact::Forward>) return "forward " + a.payload.dump();
        if constexpr (std::is_same_v<A, nact::Sleep>) return "sleep " + at(a.until);
        if constexpr (std::is_same_v<A, nact::CloseLink>) return "close";
        if constexpr (std::is_same_v<A, nact::SendPing>) return "ping";
        return "?";
      },
      action);
}

using Words = std::vector<std::string>;

struct Loop {
  NodeLinkMachine machine{7, NodeTimings{5s, 5s, 30s}};
  Words at(long ms, NodeEvent event) {
    Words out;
    for (const auto& a : machine.on(std::move(event), t0 + std::chrono::milliseconds(ms))) out.push_back(node_word(a));
    return out;
  }
  void hello() { machine.state().hello(json{{"displayName", "W7"}}, 1000); }
  // Opened, challenged, built and sent at `ms`; the answer is awaited.
  void sent(long ms) {
    at(ms, nev::Opened{});
    at(ms, nev::FrameIn{text(R"({"type":"event","event":"connect.challenge","payload":{"nonce":"n"}})")});
    at(ms, nev::Built{openclaw_ws::ConnectFrame{"req-1", "{connect}"}});
    at(ms, nev::Written{{}});
  }
  void connected(long ms) {
    sent(ms);
    at(ms, nev::FrameIn{text(R"({"type":"res","id":"req-1","ok":true})")});
  }
};

TEST(NodeLinkMachine, AHelloConnectsTheNodeWhichPingsAtOnceAndRelaysInvocations) {
  test::LogCapture logs;
  Loop l;
  EXPECT_EQ(l.at(0, nev::Start{}), (Words{"wait for hello"}));
  EXPECT_TRUE(l.machine.idle());
  l.hello();
  EXPECT_EQ(l.at(10, nev::Woken{}), (Words{"connect"}));
  EXPECT_EQ(l.at(20, nev::Opened{}), (Words{"read +5020"}));
  EXPECT_EQ(l.at(30, nev::FrameIn{kPong}), (Words{"read +5020"}));
  EXPECT_EQ(l.at(40, nev::FrameIn{text(R"({"type":"event","event":"connect.challenge","payload":{"nonce":" n "}})")}),
            (Words{"build n"}));
  EXPECT_EQ(l.at(50, nev::Built{openclaw_ws::ConnectFrame{"req-1", "{connect}"}}), (Words{"write {connect}"}));
  EXPECT_EQ(l.at(60, nev::Written{{}}), (Words{"read +5060"}));
  EXPECT_EQ(l.at(70, nev::FrameIn{text(R"({"type":"res","id":"req-1","ok":true})")}), (Words{"ping", "read +30070"}));
  EXPECT_TRUE(logs.contains("[worker-bridge] connected worker 7 to local OpenClaw as W7"));
  EXPECT_TRUE(l.machine.state().connected());
  EXPECT_EQ(l.at(80, nev::FrameIn{text(R"({"type":"event","event":"node.invoke.request","payload":{"id":"i"}})")}),
            (Words{R"(forward {"id":"i"})"}));
  EXPECT_EQ(l.at(90, nev::Forwarded{}), (Words{"read +30070"}));
  EXPECT_EQ(l.at(30'070, nev::TimerFired{}), (Words{"ping", "read +60070"}));
  // A clean end is not logged; the completed handshake makes the next wait 1 s.
  EXPECT_EQ(l.at(40'000, nev::FrameIn{kClose}), (Words{"close", "sleep +41000"}));
  EXPECT_EQ(l.at(41'000, nev::TimerFired{}), (Words{"connect"}));
  EXPECT_EQ(logs.index_of("[worker-bridge] local OpenClaw node session for worker 7 ended: "), -1);
}

TEST(NodeLinkMachine, EachFailedAttemptIsLoggedAndWaitsLonger) {
  struct Case {
    const char* what;
    std::function<Words(Loop&)> run;
    const char* error;
  };
  const std::vector<Case> cases = {
      {"no gateway", [](Loop& l) { return l.at(100, nev::OpenFailed{"Connection refused"}); },
       "connect failed: Connection refused"},
      {"no challenge in 5 s",
       [](Loop& l) {
         l.at(100, nev::Opened{});
         return l.at(5100, nev::TimerFired{});
       },
       "timeout waiting for connect.challenge"},
      {"closed before the challenge",
       [](Loop& l) {
         l.at(100, nev::Opened{});
         return l.at(200, nev::FrameIn{kClose});
       },
       "connection closed before connect.challenge"},
      {"no identity",
       [](Loop& l) {
         l.at(100, nev::Opened{});
         l.at(100, nev::FrameIn{text(R"({"type":"event","event":"connect.challenge","payload":{"nonce":"n"}})")});
         return l.at(100, nev::Built{fail("Failed to write identity: Permission denied")});
       },
       "Failed to write identity: Permission denied"},
      {"the send fails",
       [](Loop& l) {
         l.at(100, nev::Opened{});
         l.at(100, nev::FrameIn{text(R"({"type":"event","event":"connect.challenge","payload":{"nonce":"n"}})")});
         l.at(100, nev::Built{openclaw_ws::ConnectFrame{"req-1", "{}"}});
         return l.at(100, nev::Written{fail("Broken pipe")});
       },
       "failed to send connect frame: Broken pipe"},
      {"no answer in 5 s",
       [](Loop& l) {
         l.sent(100);
         return l.at(5100, nev::TimerFired{});
       },
       "timeout waiting for connect response"},
      {"refused",
       [](Loop& l) {
         l.sent(100);
         return l.at(200, nev::FrameIn{text(R"({"type":"res","id":"req-1","ok":false,"error":{"message":"no"}})")});
       },
       "no"},
      {"a read error after the handshake",
       [](Loop& l) {
         l.connected(100);
         return l.at(200, nev::FrameIn{kBroken});
       },
       "read loop failed: Connection reset by peer"},
  };
  for (const auto& c : cases) {
    test::LogCapture logs;
    Loop l;
    l.at(0, nev::Start{});
    l.hello();
    l.at(0, nev::Woken{});
    Words got = c.run(l);
    ASSERT_GE(got.size(), 2u) << c.what;
    EXPECT_EQ(got[got.size() - 2], "close") << c.what;
    EXPECT_TRUE(logs.contains(std::string("[worker-bridge] local OpenClaw node session for worker 7 ended: ") + c.error))
        << c.what;
  }
  // Consecutive failures wait 1, 2, 4 s ...
  Loop l;
  l.at(0, nev::Start{});
  l.hello();
  l.at(0, nev::Woken{});
  EXPECT_EQ(l.at(0, nev::OpenFailed{"refused"}), (Words{"close", "sleep +1000"}));
  l.at(1000, nev::TimerFired{});
  EXPECT_EQ(l.at(1000, nev::OpenFailed{"refused"}), (Words{"close", "sleep +3000"}));
  l.at(3000, nev::TimerFired{});
  EXPECT_EQ(l.at(3000, nev::OpenFailed{"refused"}), (Words{"close", "sleep +7000"}));
}

TEST(NodeLinkMachine, ASuspensionInEachPhaseLeavesTheLoopWaitingForAHello) {
  struct Case {
    const char* phase;
    std::function<void(Loop&)> reach;
    NodeEvent next;  // what the loop sees after the suspension (the link it closed ends)
  };
  const std::vector<Case> cases = {
      {"connecting", [](Loop&) {}, nev::Opened{}},
      {"in the handshake", [](Loop& l) { l.at(10, nev::Opened{}); }, nev::FrameIn{kBroken}},
      {"waiting for the answer", [](Loop& l) { l.sent(10); }, nev::FrameIn{kBroken}},
      {"connected", [](Loop& l) { l.connected(10); }, nev::FrameIn{kBroken}},
  };
  for (const auto& c : cases) {
    test::LogCapture logs;
    Loop l;
    l.at(0, nev::Start{});
    l.hello();
    l.at(0, nev::Woken{});
    c.reach(l);
    l.machine.state().suspend();
    Words got = l.at(50, c.next);
    EXPECT_EQ(got, (Words{"close", "wait for hello"})) << c.phase;
    EXPECT_EQ(logs.index_of("[worker-bridge] local OpenClaw node session for worker 7 ended: read failed: "
                            "Connection reset by peer"),
              -1)
        << c.phase;
  }
  // A session retired at sign-out ends its loop; a later hello changes nothing.
  Loop l;
  l.at(0, nev::Start{});
  l.machine.state().suspend(true);
  l.hello();
  EXPECT_EQ(l.at(10, nev::Woken{}), Words{});
  EXPECT_TRUE(l.machine.finished());
  EXPECT_TRUE(l.machine.state().suspended());
}

// Gives a task without a result a value to return, so that run_on can wait for it. The task is
// moved into the wrapper's parameter and lives there until it has finished.
void run(Runtime& rt, Task<void> task) {
  auto wrapped = [](Task<void> t) -> Task<bool> {
    co_await std::move(t);
    co_return true;
  };
  test::run_on(rt, wrapped(std::move(task)));
}

// The session object itself, with a fake clock and a gateway address that refuses.
TEST(WorkerNodeBridge, StaleSuspendAndSendWithoutAConnection) {
  test::TempHome home;
  test::LogCapture logs;
  Runtime rt{2, 1};
  Runtime::set_current(&rt);
  // Atomic because the session may read the clock on a runtime thread while the test moves it
  // forward.
  std::atomic<std::uint64_t> now{1'000'000};
  NodeBridgeOptions options;
  // The clock refers to the variable above, which must outlive the session; being declared
  // earlier, it is destroyed later.
  options.clock = [&] { return now.load(); };
  options.data_dir = home.data_dir();
  auto session = WorkerNodeBridge::create(rt.executor(), 7, "ws://127.0.0.1:9", "tok", {}, options);
  EXPECT_EQ(session->identity_path(), home.data_dir() / "worker-node-bridge" / "openclaw-device-7.json");
  // Creating the session only works out the path. The folder is not made until an identity is
  // needed.
  EXPECT_FALSE(path_exists(session->identity_path().parent_path()));
  EXPECT_TRUE(test::run_on(rt, session->is_stale()));

  run(rt, session->on_hello(json{{"displayName", "W"}}));
  // From the hello at 1000000 the clock moves to 1045000, which is exactly the limit and still
  // fresh; one millisecond more makes the session stale.
  now += 45'000;
  EXPECT_FALSE(test::run_on(rt, session->is_stale()));
  now += 1;
  EXPECT_TRUE(test::run_on(rt, session->is_stale()));
  // A hello alone is not a connection: with no live link the event is refused with false, not kept
  // for later.
  EXPECT_FALSE(test::run_on(rt, session->send_node_event(json::object())));

  // Three suspensions, but only the first changes the state and is logged. The third has another
  // reason, which must not bring a second line.
  run(rt, session->suspend("no hello heartbeat for 45s"));
  run(rt, session->suspend("no hello heartbeat for 45s"));
  run(rt, session->suspend("worker reported node disconnect"));
  int suspended = 0;
  // Adds 1 for each message with this prefix, whatever the reason behind it.
  for (auto& m : logs.messages()) suspended += m.starts_with("[worker-bridge] worker 7 suspended: ");
  EXPECT_EQ(suspended, 1);
  EXPECT_TRUE(logs.contains("[worker-bridge] worker 7 suspended: no hello heartbeat for 45s"));
  EXPECT_FALSE(test::run_on(rt, session->send_request("node.invoke.result", json::object())));
  // The runtime is stopped while the session, the clock and the log capture still exist, so that
  // no task of the connection loop runs on after they are gone.
  rt.shutdown();
  Runtime::set_current(nullptr);
}

}  // namespace
}  // namespace brontal::worker_bridge
