/*
 * Decides what a window's page may ask of the shell. A policy is built for one window label:
 * permissions of the capabilities matching it are expanded through a fixed table into full command
 * names and merged into one set. Later checks only look in that set, so a change to the
 * capabilities does not reach a policy already built. The filter for addresses given to the
 * system's opener uses no policy.
 */
#include "shell/capability.hpp"

#include <map>

#include "common/strings.hpp"

namespace brontal::shell {

namespace {
const std::map<std::string, std::vector<std::string>, std::less<>>& permission_table() {
  static const std::map<std::string, std::vector<std::string>, std::less<>> table = {
      {"core:window:allow-start-dragging", {"plugin:window|start_dragging"}},
      {"core:window:allow-minimize", {"plugin:window|minimize"}},
      {"core:window:allow-maximize", {"plugin:window|maximize"}},
      {"core:window:allow-close", {"plugin:window|close"}},
      {"core:window:allow-destroy", {"plugin:window|destroy"}},
      {"core:window:allow-toggle-maximize", {"plugin:window|toggle_maximize"}},
      {"core:window:allow-set-title", {"plugin:window|set_title"}},
      {"core:event:allow-listen", {"plugin:event|listen"}},
      {"core:event:default",
       {"plugin:event|listen", "plugin:event|unlisten", "plugin:event|emit", "plugin:event|emit_to"}},
      // The default opener set leaves out opening local paths with their default application.
      {"opener:default", {"plugin:opener|open_url", "plugin:opener|reveal_item_in_dir"}},
      {"updater:default",
       {"plugin:updater|check", "plugin:updater|download", "plugin:updater|install",
        "plugin:updater|download_and_install"}},
      {"process:default", {"plugin:process|exit", "plugin:process|restart"}},
  };
  return table;
}
}  // namespace

bool is_shell_command(std::string_view name) { return name.starts_with("plugin:"); }

std::set<std::string> resolve_permissions(const std::vector<std::string>& permissions) {
  std::set<std::string> out;
  const auto& table = permission_table();
  for (const auto& p : permissions) {
    auto it = table.find(p);
    // A misspelt permission is skipped silently, so it shows only later, as a refused command.
    if (it == table.end()) continue;
    out.insert(it->second.begin(), it->second.end());
  }
  return out;
}

CommandPolicy::CommandPolicy(const ApplicationContext& context, const std::string& window_label) {
  for (const auto& cap : context.capabilities) {
    bool applies = false;
    // Labels match exactly; "*" counts only as the whole entry, not inside a pattern such as
    // "main*".
    for (const auto& w : cap.windows) applies = applies || w == window_label || w == "*";
    if (!applies) continue;
    auto granted = resolve_permissions(cap.permissions);
    allowed_.insert(granted.begin(), granted.end());
  }
}

Result<void> CommandPolicy::check(std::string_view command) const {
  if (!is_shell_command(command)) return {};
  if (allowed_.count(std::string(command))) return {};
  // 7 is the length of "plugin:". "plugin:window|close" leaves "window|close", bar at 6, and is
  // refused as "window.close not allowed. Command not found"; without a bar the command part is
  // empty.
  auto rest = command.substr(7);
  auto bar = rest.find('|');
  std::string plugin(rest.substr(0, bar));
  std::string cmd(bar == std::string_view::npos ? std::string_view{} : rest.substr(bar + 1));
  return fail(plugin + "." + cmd + " not allowed. Command not found");
}

bool opener_allows(std::string_view url) {
  // Where char is signed, bytes from 0x80 up would be negative without the cast, and non-ASCII
  // addresses would be refused.
  for (char c : url)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return false;
  // The line breaks outside ASCII: NEL, LINE SEPARATOR and PARAGRAPH SEPARATOR.
  for (std::string_view line_break : {"\xC2\x85", "\xE2\x80\xA8", "\xE2\x80\xA9"})
    if (url.find(line_break) != std::string_view::npos) return false;
  auto lower = ascii_lower(url.substr(0, std::min<size_t>(url.size(), 8)));
  for (std::string_view prefix : {"mailto:", "tel:", "http://", "https://"})
    if (lower.starts_with(prefix) && url.size() > prefix.size()) return true;
  return false;
}

}  // namespace brontal::shell
