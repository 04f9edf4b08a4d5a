/*
 * Runs the headless backend on scripted input and compares what it writes. JSON lines go in
 * through a string stream, run() works through them with hooks supplied by the test, and the
 * answers land in a temporary file that is read back afterwards. The hooks decide whether a
 * command is taken, answered late, dropped or declined. The output is compared as one text, so the
 * order of lines and keys counts as much as their content.
 */
#include <chrono>
#include <cstdio>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "shell/app_config.hpp"
#include "shell/headless/headless_backend.hpp"

namespace brontal::shell {
namespace {

// The position is at the end after the backend has written, so without the rewind the read would
// return nothing.
std::string read_all(std::FILE* f) {
  std::fflush(f);
  std::rewind(f);
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  return out;
}

TEST(HeadlessBackend, EndOfInputWaitsForLateAnswersThenRaisesBothExitEvents) {
  // Call 1 answers after 200 ms while the script pauses for 10 ms and then ends, so its answer is
  // still due at end of input and comes after that of call 2.
  std::istringstream in("{\"id\":1,\"cmd\":\"slow\"}\n{\"sleep_ms\":10}\n{\"id\":2,\"cmd\":\"nope\",\"args\":{}}\n");
  std::FILE* out = std::tmpfile();
  HeadlessBackend backend(in, out);
  std::vector<std::string> events;
  std::vector<std::thread> workers;
  core::RunHooks hooks;
  bool setup_ran = false;
  hooks.setup = [&] { setup_ran = true; };
  hooks.invoke = [&](core::Invocation&& call) {
    if (call.name != "slow") return false;
    // The thread outlives this hook call, so it holds its own copy of respond instead of a
    // reference to call.
    workers.emplace_back([respond = call.respond] {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      respond(true, json{{"late", true}});
    });
    return true;
  };
  hooks.on_run_event = [&](const core::RunEvent& e) {
    events.push_back(e.kind == core::RunEventKind::ExitRequested ? "exit-requested" : "exit");
  };
  EXPECT_EQ(backend.run(ApplicationContext{}, hooks), 0);
  for (auto& t : workers) t.join();
  EXPECT_TRUE(setup_ran);
  EXPECT_EQ(events, (std::vector<std::string>{"exit-requested", "exit"}));
  EXPECT_EQ(read_all(out),
            "{\"id\":2,\"ok\":false,\"error\":\"command nope not found\"}\n"
            "{\"id\":1,\"ok\":true,\"result\":{\"late\":true}}\n");
  std::fclose(out);
}

TEST(HeadlessBackend, EventsKeepRecordOrderAndDroppedCallsStillGetAnAnswer) {
  std::istringstream in("{\"id\":7,\"cmd\":\"dropped\"}\n");
  std::FILE* out = std::tmpfile();
  HeadlessBackend backend(in, out);
  core::RunHooks hooks;
  hooks.invoke = [&](core::Invocation&& call) {
    // An ordered object keeps step, message, status as inserted; a plain json object would sort
    // them to message, status, step.
    ordered_json payload = ordered_json::object();
    payload["step"] = "s";
    payload["message"] = "m";
    payload["status"] = "running";
    (void)backend.emit("bootstrap-progress", payload);
    core::Invocation gone = std::move(call);  // destroyed unanswered, as a body that died
    return true;
  };
  EXPECT_EQ(backend.run(ApplicationContext{}, hooks), 0);
  EXPECT_EQ(read_all(out),
            "{\"event\":\"bootstrap-progress\",\"payload\":{\"step\":\"s\",\"message\":\"m\",\"status\":\"running\"}}\n"
            "{\"id\":7,\"ok\":false,\"error\":\"command ended without an answer\"}\n");
  std::fclose(out);
}

TEST(HeadlessBackend, UpdaterCommandsReachTheUpdater) {
  std::istringstream in("{\"id\":1,\"cmd\":\"plugin:updater|download\"}\n"
                        "{\"id\":2,\"cmd\":\"plugin:updater|install\",\"args\":{\"rid\":\"one\"}}\n");
  std::FILE* out = std::tmpfile();
  HeadlessBackend backend(in, out);
  core::RunHooks hooks;
  // The hook declines both calls, so the argument errors below cannot come from it.
  hooks.invoke = [](core::Invocation&&) { return false; };
  EXPECT_EQ(backend.run(shell::ApplicationContext{}, hooks), 0);
  EXPECT_EQ(read_all(out),
            "{\"id\":1,\"ok\":false,\"error\":\"invalid args `rid` for command `download`: missing field `rid`\"}\n"
            "{\"id\":2,\"ok\":false,\"error\":\"invalid args `rid` for command `install`: invalid type: string "
            "\\\"one\\\", expected u64\"}\n");
  std::fclose(out);
}

}  // namespace
}  // namespace brontal::shell
