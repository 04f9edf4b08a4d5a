#include "shell/ipc.hpp"

#include <spdlog/spdlog.h>

#include "common/strings.hpp"

namespace brontal::shell {

bool is_app_origin(const char* uri) {
  if (!uri) return false;
  std::string_view u(uri);
  return u == kAppOrigin || (u.starts_with(kAppOrigin) && u.substr(kAppOrigin.size()).starts_with('/'));
}

Result<PageMessage> parse_page_message(std::string_view text) {
  auto parsed = parse_json(text);
  if (!parsed) return fail("malformed command message: " + parsed.error());
  const json* cmd = parsed->is_object() ? find_member(*parsed, "cmd") : nullptr;
  if (!cmd || !cmd->is_string()) return fail("malformed command message: no command name");
  PageMessage m;
  m.cmd = cmd->get<std::string>();
  if (const json* secret = find_member(*parsed, "secret"); secret && secret->is_string())
    m.secret = secret->get<std::string>();
  if (auto args = parsed->find("args"); args != parsed->end()) m.args = std::move(*args);
  return m;
}

IpcRouter IpcRouter::for_page(CommandPolicy policy, std::string secret) {
  IpcRouter r;
  r.check_origin_ = true;
  r.secret_ = std::move(secret);
  r.policy_ = std::move(policy);
  return r;
}

namespace {

// In time that does not depend on where the texts differ.
bool same_secret(std::string_view expected, const std::optional<std::string>& given) {
  if (expected.empty() || !given || given->size() != expected.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < expected.size(); ++i) diff |= static_cast<unsigned char>(expected[i] ^ (*given)[i]);
  return diff == 0;
}

}  // namespace

IpcRouter IpcRouter::trusted() { return IpcRouter(); }

void IpcRouter::handle(IpcCall call) const {
  const auto& reply = call.reply;
  // Only the application's own top-level page may call in: every frame can post to the message
  // handler, but only the bridge, injected in the top frame, knows the secret; and navigation is
  // kept on the app origin.
  if (check_origin_ && !same_secret(secret_, call.secret)) {
    spdlog::warn("[Shell] refused command {} from a frame without the bridge's secret", cut_to_length(call.name, 200));
    return reply(false, "command " + call.name + " not allowed from this frame");
  }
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
