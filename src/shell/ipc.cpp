#include "shell/ipc.hpp"

#include <spdlog/spdlog.h>

namespace brontal::shell {

bool is_app_origin(const char* uri) {
  if (!uri) return false;
  std::string_view u(uri);
  return u == kAppOrigin || (u.starts_with(kAppOrigin) && u.substr(kAppOrigin.size()).starts_with('/'));
}

IpcRouter IpcRouter::for_page(CommandPolicy policy) {
  IpcRouter r;
  r.check_origin_ = true;
  r.policy_ = std::move(policy);
  return r;
}

IpcRouter IpcRouter::trusted() { return IpcRouter(); }

void IpcRouter::handle(IpcCall call) const {
  const auto& reply = call.reply;
  // Only the application's own page may call in: navigation is kept on the app origin, and
  // the bridge exists only in the top frame.
  if (check_origin_ && !is_app_origin(call.page_uri ? call.page_uri->c_str() : nullptr)) {
    spdlog::warn("[Shell] refused command {} from {}", call.name, call.page_uri ? *call.page_uri : "(none)");
    return reply(false, "command " + call.name + " not allowed from this origin");
  }
  for (const auto& commands : unchecked_)
    if (commands(call.name, call.args, reply)) return;
  if (policy_)
    if (auto allowed = policy_->check(call.name); !allowed) return reply(false, allowed.error());
  if (is_shell_command(call.name)) {
    for (const auto& commands : groups_)
      if (commands(call.name, call.args, reply)) return;
    return reply(false, "command " + call.name + " not found");
  }
  // A page's arguments that are not an object read as none; a driver's go on as they are.
  if (check_origin_ && !call.args.is_object()) {
    call.args = json::object();
    call.repeated_keys.reset();
  }
  core::Invocation invocation;
  invocation.name = call.name;
  invocation.args = std::move(call.args);
  invocation.repeated_keys = std::move(call.repeated_keys);
  invocation.window_label = std::move(call.window_label);
  invocation.respond = reply;
  if (!invoke_ || !invoke_(std::move(invocation))) reply(false, "command " + call.name + " not found");
}

}  // namespace brontal::shell
