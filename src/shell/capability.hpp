#pragma once
// What the page may ask of the shell: the capability's permissions resolved to shell
// commands, and the addresses the opener may hand to the system.
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "shell/app_config.hpp"

namespace brontal::shell {

// Shell commands are named "plugin:<plugin>|<command>"; everything else is an application command.
bool is_shell_command(std::string_view name);

// The shell commands that a list of permissions grants; unknown permissions grant nothing.
std::set<std::string> resolve_permissions(const std::vector<std::string>& permissions);

class CommandPolicy {
 public:
  CommandPolicy() = default;
  // The union of the capabilities that apply to the window.
  CommandPolicy(const ApplicationContext& context, const std::string& window_label);

  // Application commands always pass; shell commands only when granted. The error is the
  // text the page's promise rejects with.
  Result<void> check(std::string_view command) const;
  const std::set<std::string>& allowed() const { return allowed_; }

 private:
  std::set<std::string> allowed_;
};

// Only "mailto:", "tel:", "http://" and "https://" addresses go to the system's opener, and
// none with a control character or a line break.
bool opener_allows(std::string_view url);

}  // namespace brontal::shell
