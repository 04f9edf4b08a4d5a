/*
 * Turns the page's window, opener and process commands into calls on a Window. window_command
 * offers a name to three handlers in turn; the one that claims it sends exactly one reply, success
 * or error, and returns true. When none claims the name, nothing has been replied and the caller
 * still has to answer.
 */
#include "shell/window.hpp"

#include <filesystem>
#include <optional>

#include "shell/capability.hpp"

namespace brontal::shell {

namespace {

// A missing member and one that is not a string both give nullopt, so callers report them with the
// same error.
std::optional<std::string> string_arg(const json& args, const char* key) {
  const json* v = find_member(args, key);
  if (!v || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

bool window_plugin(Window& window, const std::string& name, const json& args, const core::Reply& reply) {
  if (!name.starts_with("plugin:window|")) return false;
  if (!window.is_open()) {
    reply(false, "window not found");
    return true;
  }
  // The prefix is 14 characters long, so "plugin:window|minimize" leaves "minimize".
  auto command = std::string_view(name).substr(14);
  if (command == "start_dragging") {
    if (auto started = window.start_dragging(); !started) {
      reply(false, started.error());
      return true;
    }
  } else if (command == "minimize") {
    window.minimize();
  } else if (command == "maximize") {
    window.maximize();
  } else if (command == "toggle_maximize") {
    window.toggle_maximize();
  } else if (command == "set_title") {
    auto title = string_arg(args, "title");
    if (!title) {
      reply(false, "invalid args `title` for command `set_title`: missing field `title`");
      return true;
    }
    window.set_title(*title);
  } else if (command == "close" || command == "destroy") {
    // Answered before the call because the window the page lives in is about to go; returning here
    // keeps the shared reply at the end from answering a second time.
    reply(true, nullptr);
    if (command == "close") window.close();
    else window.destroy();
    return true;
  } else {
    reply(false, name + " is not supported");
    return true;
  }
  reply(true, nullptr);
  return true;
}

bool opener_plugin(Window& window, const std::string& name, const json& args, const core::Reply& reply) {
  if (name == "plugin:opener|open_url") {
    auto url = string_arg(args, "url");
    if (!url) {
      reply(false, "invalid args `url` for command `open_url`: missing field `url`");
      return true;
    }
    auto opened = open_url(window, *url);
    if (!opened) reply(false, opened.error());
    else reply(true, nullptr);
    return true;
  }
  if (name == "plugin:opener|reveal_item_in_dir") {
    auto path = string_arg(args, "path");
    if (!path || path->empty() || (*path)[0] != '/') {
      reply(false, "invalid args `path` for command `reveal_item_in_dir`: expected an absolute path");
      return true;
    }
    std::error_code ec;
    auto dir = std::filesystem::path(*path).parent_path();
    // symlink_status looks at the link itself, so a dangling link still counts as existing. For
    // "/home/a/x.txt" the folder "/home/a" is opened and the file name is not passed on. With the
    // error_code overloads a failed lookup gives an error reply instead of an exception.
    if (!std::filesystem::exists(std::filesystem::symlink_status(*path, ec)) ||
        !std::filesystem::is_directory(dir, ec)) {
      reply(false, "path does not exist: " + *path);
      return true;
    }
    window.open(dir.string());
    reply(true, nullptr);
    return true;
  }
  return false;
}

bool process_plugin(Window& window, const std::string& name, const json& args, const core::Reply& reply) {
  if (name == "plugin:process|exit") {
    int code = 0;
    // A missing or non-integer code leaves the exit code at 0.
    if (const json* c = find_member(args, "code"); c && c->is_number_integer()) code = c->get<int>();
    // The reply goes first, since exit ends the event loop.
    reply(true, nullptr);
    window.exit(code);
    return true;
  }
  if (name == "plugin:process|restart") {
    reply(true, nullptr);
    window.restart();
    return true;
  }
  return false;
}

}  // namespace

Result<void> open_url(Window& window, const std::string& url) {
  if (!opener_allows(url)) return fail("Not allowed to open url " + url);
  window.open(url);
  return {};
}

bool window_command(Window& window, const std::string& name, const json& args, const core::Reply& reply) {
  return window_plugin(window, name, args, reply) || opener_plugin(window, name, args, reply) ||
         process_plugin(window, name, args, reply);
}

}  // namespace brontal::shell
