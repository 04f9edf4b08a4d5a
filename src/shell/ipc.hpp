#pragma once
// The one way in for calls from the page (or the headless driver): the origin check, the
// capability check, the shell's own command groups, then the application's commands.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.hpp"
#include "common/result.hpp"
#include "core/responder.hpp"
#include "core/shell_backend.hpp"
#include "shell/capability.hpp"

namespace brontal::shell {

// The application's own page, served by the shell under this origin.
inline constexpr std::string_view kAppOrigin = "app://localhost";
bool is_app_origin(const char* uri);

// One group of shell commands: takes the call and answers it when it knows the name.
using ShellCommands = std::function<bool(const std::string& name, const json& args, const core::Reply& reply)>;

// A message of the page's bridge: JSON text {"secret", "cmd", "args"}, made by the bridge.
struct PageMessage {
  std::optional<std::string> secret;
  std::string cmd;
  json args = json::object();
};
// Fails on anything else, nesting deeper than the JSON reader's limit included.
Result<PageMessage> parse_page_message(std::string_view text);

struct IpcCall {
  std::string name;
  json args = json::object();
  std::shared_ptr<const RepeatedKeys> repeated_keys;  // as core::Invocation's
  std::string window_label = "main";
  // The address of the calling page, and the secret its message carried; only checked when the
  // router checks origins.
  std::optional<std::string> page_uri;
  std::optional<std::string> secret;
  core::Reply reply;  // answer-once (core::respond_once)
};

class IpcRouter {
 public:
  // A router for a page in a window: calls without the bridge's secret (from a frame the bridge
  // is not in) or from elsewhere than the app's origin are refused, shell commands only pass when
  // the window's capability grants them.
  static IpcRouter for_page(CommandPolicy policy, std::string secret);
  // A router for a trusted driver: no origin, every shell command it has a group for.
  static IpcRouter trusted();

  // Groups asked before the capability check (the automation build's test commands).
  void add_unchecked(ShellCommands commands) { unchecked_.push_back(std::move(commands)); }
  void add(ShellCommands commands) { groups_.push_back(std::move(commands)); }
  void set_invoke(std::function<bool(core::Invocation&&)> invoke) { invoke_ = std::move(invoke); }

  void handle(IpcCall call) const;

 private:
  IpcRouter() = default;

  bool check_origin_ = false;
  std::string secret_;
  std::optional<CommandPolicy> policy_;
  std::vector<ShellCommands> unchecked_;
  std::vector<ShellCommands> groups_;
  std::function<bool(core::Invocation&&)> invoke_;
};

}  // namespace brontal::shell
