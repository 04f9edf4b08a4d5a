#include "shell/window.hpp"

#include <filesystem>

#include "shell/capability.hpp"
#include "shell/command_group.hpp"

namespace brontal::shell {

namespace {

using core::NoArgs;

struct TitleArgs {
  std::string title;
  static constexpr auto fields = record::table("TitleArgs", record::field("title", &TitleArgs::title));
};

struct UrlArgs {
  std::string url;
  static constexpr auto fields = record::table("UrlArgs", record::field("url", &UrlArgs::url));
};

// A missing path reads as empty, which the absolute-path rule refuses.
struct PathArgs {
  std::string path;
  static constexpr auto fields = record::table("PathArgs", record::field("path", &PathArgs::path, record::optional));
};

// Any code that is not an integer exits with 0.
struct ExitArgs {
  json code;
  static constexpr auto fields = record::table("ExitArgs", record::field("code", &ExitArgs::code, record::optional));
};

Result<void> window_open(const Window& window) {
  if (!window.is_open()) return fail("window not found");
  return {};
}

const CommandGroup<Window>& window_plugin() {
  static const CommandGroup<Window> group = [] {
    CommandGroup<Window> g(&window_open);
    g.sync<NoArgs>("plugin:window|start_dragging", [](Window& w, const NoArgs&) { return w.start_dragging(); });
    g.sync<NoArgs>("plugin:window|minimize", [](Window& w, const NoArgs&) { w.minimize(); });
    g.sync<NoArgs>("plugin:window|maximize", [](Window& w, const NoArgs&) { w.maximize(); });
    g.sync<NoArgs>("plugin:window|toggle_maximize", [](Window& w, const NoArgs&) { w.toggle_maximize(); });
    g.sync<TitleArgs>("plugin:window|set_title", [](Window& w, const TitleArgs& a) { w.set_title(a.title); });
    g.sync<NoArgs>("plugin:window|close", [](Window& w, const NoArgs&) { w.close(); });
    g.sync<NoArgs>("plugin:window|destroy", [](Window& w, const NoArgs&) { w.destroy(); });
    return g;
  }();
  return group;
}

Result<void> reveal_item_in_dir(Window& window, const std::string& path) {
  static constexpr auto spec = plugin_command("plugin:opener|reveal_item_in_dir", core::CommandMode::Sync);
  if (path.empty() || path[0] != '/')
    return fail(core::argument_error(spec, record::FieldError{"path", false, "expected an absolute path"}));
  std::error_code ec;
  auto dir = std::filesystem::path(path).parent_path();
  if (!std::filesystem::exists(std::filesystem::symlink_status(path, ec)) || !std::filesystem::is_directory(dir, ec))
    return fail("path does not exist: " + path);
  return window.open(dir.string());
}

// The opener and the process do not need the window.
const CommandGroup<Window>& opener_and_process() {
  static const CommandGroup<Window> group = [] {
    CommandGroup<Window> g;
    g.sync<UrlArgs>("plugin:opener|open_url", [](Window& w, const UrlArgs& a) { return open_url(w, a.url); });
    g.sync<PathArgs>("plugin:opener|reveal_item_in_dir",
                     [](Window& w, const PathArgs& a) { return reveal_item_in_dir(w, a.path); });
    g.sync<ExitArgs>("plugin:process|exit", [](Window& w, const ExitArgs& a) {
      w.exit(a.code.is_number_integer() ? a.code.get<int>() : 0);
    });
    g.sync<NoArgs>("plugin:process|restart", [](Window& w, const NoArgs&) { w.restart(); });
    return g;
  }();
  return group;
}

}  // namespace

Result<void> open_url(Window& window, const std::string& url) {
  if (!opener_allows(url)) return fail("Not allowed to open url " + url);
  return window.open(url);
}

bool window_command(Window& window, const std::string& name, const json& args, const core::Reply& reply) {
  if (window_plugin().handle(window, name, args, reply) || opener_and_process().handle(window, name, args, reply))
    return true;
  if (!name.starts_with("plugin:window|")) return false;
  if (auto open = window_open(window); !open) reply(false, open.error());
  else reply(false, name + " is not supported");
  return true;
}

std::vector<core::CommandInfo> window_command_infos() {
  auto out = window_plugin().describe();
  for (auto& info : opener_and_process().describe()) out.push_back(std::move(info));
  return out;
}

}  // namespace brontal::shell
