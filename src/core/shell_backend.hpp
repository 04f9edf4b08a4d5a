#pragma once
// What the modules see of the application shell. The WebKitGTK window and the headless driver
// each implement ShellBackend; nothing below the shell touches GTK itself.
#include <functional>
#include <memory>
#include <string>

#include "common/json.hpp"
#include "common/result.hpp"
#include "core/responder.hpp"

namespace brontal::core {

enum class RunEventKind { ExitRequested, Exit, WindowCloseRequested };

struct RunEvent {
  RunEventKind kind;
  std::string window_label;  // for WindowCloseRequested
};

// One page call of an application command. `respond` is called exactly once: ok with the
// JSON result, or not ok with the error value (a JSON string for command errors).
struct Invocation {
  std::string name;
  json args = json::object();
  // The keys the call's text named twice inside `args`; null when none (the page's calls).
  std::shared_ptr<const RepeatedKeys> repeated_keys;
  std::string window_label = "main";
  Reply respond;
};

struct RunHooks {
  std::function<void()> setup;                        // once, when the application is built
  std::function<bool(Invocation&&)> invoke;           // false: the name is not a command
  // On the main thread; a window close that goes ahead on a thread of its own, the window open.
  std::function<void(const RunEvent&)> on_run_event;
};

class ShellBackend {
 public:
  virtual ~ShellBackend() = default;

  // Sends a named event with a JSON payload to every listener of the page; any thread,
  // delivery keeps order and the payload's member order. Errors are the caller's to ignore.
  virtual Result<void> emit(const std::string& event, const ordered_json& payload) = 0;
  // Opens an address with the system's handler (the opener plugin).
  virtual Result<void> open_url(const std::string& url) = 0;
  // Runs the function on the main thread (the thread that runs the event loop).
  virtual void post_main(std::function<void()> fn) = 0;
  // The process plugin: ends the event loop with the code (raising the exit run events).
  virtual void request_exit(int code) = 0;
  virtual void restart() = 0;
};

}  // namespace brontal::core
