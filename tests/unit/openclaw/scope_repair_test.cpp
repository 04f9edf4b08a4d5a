/*
 * Checks the pieces that decide whether the backend gateway may write: reading the output of the
 * bootstrap and approve commands, reading granted scopes from the identity folder, and picking a
 * pending request for this device. The two output readers are fed hand-built CommandOutput values,
 * so no process runs. The other tests put JSON files into a temporary home and call functions that
 * take no path, so a TempHome must exist before the first call. The last test runs the whole
 * repair task on a Runtime for the case where nothing needs repair.
 */
#include <fstream>

#include <gtest/gtest.h>

#include "openclaw/scope_repair.hpp"
#include "support/doubles/doubles.hpp"
#include "support/run_task.hpp"
#include "support/log_capture.hpp"
#include "support/temp_home.hpp"

namespace brontal::openclaw {
namespace {

using test::TempHome;

// Replaces the whole file, which lets a loop reuse one path for case after case. The temporary
// stream is destroyed at the end of the statement, so the text is flushed and closed before the
// code under test reads it.
void put(const std::filesystem::path& p, const std::string& text) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::trunc) << text;
}

// Builds the output of a process that ended by itself. The exited flag has to be set along with
// the code, as a process ended by a signal is described by term_signal instead.
platform::CommandOutput exited(int code, std::string out, std::string err) {
  platform::CommandOutput o;
  o.exited = true;
  o.exit_code = code;
  o.out = std::move(out);
  o.err = std::move(err);
  return o;
}

// Exit status is judged before the text: exit code 1 fails even though stdout holds {"ok":true}.
// On success the reader accepts surrounding blanks, unknown keys and a null requestId, but "ok"
// must be present and a boolean. An answer with ok false is still a result, not an error.
TEST(BootstrapResult, Reading) {
  struct Case {
    platform::CommandOutput out;
    std::string error;  // empty: a result is expected
    bool ok;
    std::optional<std::string> request_id, err;
  };
  // Ended by signal 9, with no exit code set. The padded stderr shows that the message is trimmed
  // to "boom".
  platform::CommandOutput killed;
  killed.term_signal = 9;
  killed.err = "  boom \n";
  const Case cases[] = {
      {exited(0, "{\"ok\":true}", ""), "", true, {}, {}},
      {exited(0, "  {\"ok\":false,\"requestId\":\"r1\",\"error\":\"pairing required\"}\n", ""), "", false, "r1",
       "pairing required"},
      {exited(0, "{\"ok\":false,\"error\":\"timeout\",\"extra\":1}", ""), "", false, {}, "timeout"},
      {exited(0, "{\"ok\":false,\"requestId\":null}", ""), "", false, {}, {}},
      {exited(1, "{\"ok\":true}", "\nError: Cannot find module\n"), "Backend gateway bootstrap command failed: Error: Cannot find module", false, {}, {}},
      {killed, "Backend gateway bootstrap command failed: boom", false, {}, {}},
      {exited(3, "", ""), "Backend gateway bootstrap command failed: ", false, {}, {}},
      {exited(0, " nope ", ""), "Failed to parse backend gateway bootstrap result: ", false, {}, {}},
      {exited(0, "{\"requestId\":\"r\"}", ""), "Failed to parse backend gateway bootstrap result: ", false, {}, {}},
      {exited(0, "{\"ok\":\"yes\"}", ""), "Failed to parse backend gateway bootstrap result: ", false, {}, {}},
  };
  for (const auto& c : cases) {
    auto r = read_backend_bootstrap_output(c.out);
    if (c.error.empty()) {
      ASSERT_TRUE(r) << c.out.out << " -> " << r.error();
      EXPECT_EQ(r->ok, c.ok);
      EXPECT_EQ(r->request_id, c.request_id);
      EXPECT_EQ(r->error, c.err);
    } else {
      ASSERT_FALSE(r) << c.out.out;
      // rfind with start position 0 can only match at the beginning, so this is a prefix test. The
      // wording that follows the prefix in parse failures is left open.
      EXPECT_EQ(r.error().rfind(c.error, 0), 0u) << r.error();
    }
  }
  // Repeats the unparsable case to look past the prefix: " nope " must be quoted without its
  // blanks.
  auto bad = read_backend_bootstrap_output(exited(0, " nope ", ""));
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().find("(stdout: nope)"), std::string::npos) << bad.error();
}

// Success hands back stdout untouched, trailing blank included, and ignores stderr. Failure takes
// the first text that is not blank, stderr then stdout, and falls back to a message with the exit
// status.
TEST(ApproveResult, Reading) {
  struct Case {
    platform::CommandOutput out;
    bool ok;
    std::string text;
  };
  const Case cases[] = {
      {exited(0, "{\"requestId\":\"r\",\"deviceId\":null,\"scopes\":[]} ", "warn"), true,
       "{\"requestId\":\"r\",\"deviceId\":null,\"scopes\":[]} "},
      {exited(2, "", "unknown requestId: r-9"), false, "unknown requestId: r-9"},
      {exited(3, "", "missing scope: operator.admin\n"), false, "missing scope: operator.admin"},
      {exited(1, "", "  Error: module exploded \n"), false, "module exploded"},
      {exited(1, "", "Error: "), false, "Error:"},  // trimmed first, so no prefix is left to strip
      {exited(1, " partial out ", " "), false, "partial out"},
      {exited(7, "", ""), false, "Device approval command failed with status exit status: 7"},
  };
  for (const auto& c : cases) {
    auto r = read_approve_device_output(c.out);
    ASSERT_EQ(r.has_value(), c.ok) << c.text;
    EXPECT_EQ(c.ok ? *r : r.error(), c.text);
  }
}

// Access needs both operator.write and operator.approvals under tokens.operator, compared exactly:
// other case or a leading blank fails. A wrongly typed "scopes" under the unrelated node token
// also turns a sufficient operator grant into no access.
TEST(WriteAccess, GrantFileCases) {
  TempHome home;
  auto grant = home.data_dir() / "identity" / "device-auth.json";
  struct Case {
    const char* text;
    bool access;
  };
  const Case cases[] = {
      {R"({"tokens":{"operator":{"scopes":["a","operator.approvals","operator.write"]}}})", true},
      {R"({"tokens":{"operator":{"scopes":["Operator.Write","operator.approvals"]}}})", false},
      {R"({"tokens":{"operator":{"scopes":[" operator.write","operator.approvals"]}}})", false},
      {R"({"tokens":{"operator":{"scopes":["operator.write"]}}})", false},
      {R"({"tokens":{"node":{"scopes":["operator.write","operator.approvals"]}}})", false},
      {R"({"tokens":{"operator":{}}})", false},
      {R"({"tokens":{"operator":{"scopes":["operator.write","operator.approvals"]},"node":{"scopes":"x"}}})", false},
      {R"({"operator":{"scopes":["operator.write","operator.approvals"]}})", false},
      {"{\"tokens\":", false},
  };
  // Has to come before the loop, whose first put creates the file.
  EXPECT_FALSE(has_backend_gateway_write_access());  // no file
  for (const auto& c : cases) {
    put(grant, c.text);
    EXPECT_EQ(has_backend_gateway_write_access(), c.access) << c.text;
  }
}

// Entries are tried in key order, not in the order written: "b" stands first in the first case,
// yet "a" wins with "ra". The stored device id is trimmed and the wanted scope is matched loosely,
// but a pending entry's deviceId is not trimmed, so " dev1" in entry "d" does not match. Absent or
// null client fields do not rule an entry out. One entry of the wrong shape, even for another
// device, makes the whole file yield nothing.
TEST(PendingRequest, FirstMatchingEntryInKeyOrder) {
  TempHome home;
  auto identity = home.data_dir() / "identity" / "device.json";
  auto pending = home.data_dir() / "devices" / "pending.json";
  struct Case {
    const char* name;
    const char* device;
    const char* pending;
    std::optional<std::string> id;
  };
  const Case cases[] = {
      {"two of the device, the write scope spelt loosely",
       R"({"deviceId":" dev1 "})",
       R"({"b":{"requestId":"rb","deviceId":"dev1","scopes":["operator.write"]},
           "a":{"requestId":"ra","deviceId":"dev1","clientId":"gateway-client","clientMode":"backend","scopes":["  OPERATOR.Write "]}})",
       "ra"},
      {"other client mode never chosen",
       R"({"deviceId":"dev1"})",
       R"({"a":{"requestId":"ra","deviceId":"dev1","clientMode":"node","scopes":["operator.write"]},
           "b":{"requestId":"rb","deviceId":"dev1","clientId":null,"clientMode":null,"scopes":["operator.write"]}})",
       "rb"},
      {"other device or client or scope",
       R"({"deviceId":"dev1"})",
       R"({"a":{"requestId":"ra","deviceId":"dev2","scopes":["operator.write"]},
           "b":{"requestId":"rb","deviceId":"dev1","clientId":"openclaw-macos","scopes":["operator.write"]},
           "c":{"requestId":"rc","deviceId":"dev1","scopes":["operator.read"]},
           "d":{"requestId":"rd","deviceId":" dev1","scopes":["operator.write"]}})",
       std::nullopt},
      {"one malformed entry spoils the file",
       R"({"deviceId":"dev1"})",
       R"({"a":{"requestId":"ra","deviceId":"dev1","scopes":["operator.write"]},"b":{"deviceId":"dev1"}})",
       std::nullopt},
      {"wrong type spoils the file",
       R"({"deviceId":"dev1"})",
       R"({"a":{"requestId":"ra","deviceId":"dev1","scopes":["operator.write"],"clientMode":5}})",
       std::nullopt},
      {"null scopes are a wrong type",
       R"({"deviceId":"dev1"})",
       R"({"a":{"requestId":"ra","deviceId":"dev1","scopes":["operator.write"]},"b":{"requestId":"rb","deviceId":"dev2","scopes":null}})",
       std::nullopt},
      {"blank device id", R"({"deviceId":"  "})", R"({"a":{"requestId":"ra","deviceId":"","scopes":["operator.write"]}})",
       std::nullopt},
      {"non-text device id", R"({"deviceId":7})", R"({})", std::nullopt},
  };
  // Both files are rewritten for each case, so no case sees the entries of the one before.
  for (const auto& c : cases) {
    put(identity, c.device);
    put(pending, c.pending);
    EXPECT_EQ(find_pending_backend_gateway_request_id(), c.id) << c.name;
  }
}

// With both needed scopes on file the task succeeds without logging a line.
TEST(ScopeRepair, GrantedAlreadyReturnsAtOnceQuietly) {
  TempHome home;
  put(home.data_dir() / "identity" / "device-auth.json",
      R"({"tokens":{"operator":{"scopes":["operator.read","operator.approvals","operator.write"]}}})");
  // The runtime is a local object, so the current pointer set below is cleared again at the end of
  // the test, before the object it names is destroyed.
  Runtime rt(2, 1);
  Runtime::set_current(&rt);
  test::LogCapture logs;
  auto r = test::run_on(rt, ensure_backend_gateway_write_access());
  EXPECT_TRUE(r);
  EXPECT_TRUE(logs.messages().empty());
  Runtime::set_current(nullptr);
}

}  // namespace
}  // namespace brontal::openclaw
