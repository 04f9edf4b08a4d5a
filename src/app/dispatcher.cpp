/*
 * Ties command names to their bodies and runs calls against them. A fixed table gives each command
 * its mode, arguments and states; the constructor makes one empty entry per row, and register_sync
 * and register_task fill them. A call is looked up by name and its arguments are decoded by the
 * row's kinds. A synchronous body then runs and answers before handle returns, while a task body
 * runs in a spawned coroutine that decodes and answers by itself. Bodies must be registered before
 * their calls arrive, since handle turns down an entry that has none.
 */
#include "app/dispatcher.hpp"

#include <exception>

#include <fmt/format.h>

#include "app/init_params.hpp"
#include "openclaw/model_types.hpp"
#include "security/security_settings.hpp"

namespace brontal::app {

namespace {

using K = ArgKind;
constexpr auto S = CommandMode::Sync;
constexpr auto T = CommandMode::Task;

// State names as the bodies receive them; "handle" is the application handle.
constexpr std::string_view kApp = "AppStateWrapper";
constexpr std::string_view kClaw = "OpenClawState";
constexpr std::string_view kStartup = "OpenClawStartupState";
constexpr std::string_view kWs = "OpenClawWsState";
constexpr std::string_view kHandle = "handle";

// Arguments are decoded in the order listed, so the first bad one is the one reported. Lookups go
// by name, so the order of rows matters only to missing_bodies. Entries keep pointers to these
// rows, which is why the table must not change once built.
const std::vector<CommandSpec> kTable = {
    {"abort_chat", T, {{"runId", K::String}, {"sessionKey", K::OptString}}, {kWs}},
    {"bootstrap_openclaw", T, {}, {kHandle, kWs, kStartup, kClaw}},
    {"cleanup_client", T, {}, {kApp, kWs}},
    {"clear_weixin_config", T, {}, {}},
    {"create_chat_session", T, {{"label", K::OptString}}, {kWs}},
    {"delete_chat_session", T, {{"sessionKey", K::OptString}}, {kWs}},
    {"force_kill_openclaw_port_occupants", T, {}, {}},
    {"get_chat_history", T, {{"limit", K::U32}, {"sessionKey", K::OptString}}, {kWs}},
    {"get_connection_status", S, {}, {kApp}},
    {"get_device_serial", S, {}, {}},
    {"get_feishu_config", S, {}, {}},
    {"get_model_config", S, {}, {}},
    {"get_openclaw_startup_status", S, {}, {kStartup}},
    {"get_openclaw_status", T, {}, {}},
    {"get_openclaw_ws_status", T, {}, {kWs}},
    {"get_security_settings", T, {}, {kWs}},
    {"get_skills_list", T, {}, {kWs}},
    {"get_weixin_qrcode", T, {}, {}},
    {"get_weixin_qrcode_status", T, {{"qrcode", K::String}}, {}},
    {"import_skill", T, {{"sourcePath", K::String}, {"scope", K::String}, {"overwrite", K::Bool}}, {}},
    {"init_client", T, {{"params", K::InitParams}}, {kApp, kWs, kHandle}},
    {"is_weixin_plugin_enabled", T, {}, {}},
    {"list_chat_sessions", T, {{"limit", K::OptU32}}, {kWs}},
    {"list_openclaw_nodes", T, {}, {kWs}},
    {"open_official_website", S, {{"baseUrl", K::String}}, {kHandle}},
    {"pick_skill_directory", T, {}, {}},
    {"reset_chat_session", T, {{"sessionKey", K::OptString}}, {kWs}},
    {"resolve_exec_approval", T, {{"id", K::String}, {"decision", K::String}}, {kWs}},
    {"save_feishu_config", T, {{"appId", K::String}, {"appSecret", K::String}}, {}},
    {"save_security_settings", T, {{"settings", K::SecuritySettings}}, {kWs}},
    {"save_weixin_config", T, {{"payload", K::JsonValue}}, {kClaw}},
    {"send_chat_ws", T, {{"message", K::String}, {"sessionKey", K::OptString}}, {kWs}},
    {"send_to_openclaw",
     T,
     {{"message", K::String},
      {"userId", K::String},
      {"messageId", K::String},
      {"sessionKey", K::OptString},
      {"attachments", K::OptAttachments}},
     {kWs}},
    {"set_chat_exec_target", T, {{"sessionKey", K::OptString}, {"nodeId", K::OptString}}, {kWs}},
    {"set_model_config",
     T,
     {{"providerKey", K::OptString},
      {"modelId", K::String},
      {"modelName", K::OptString},
      {"apiKey", K::OptString},
      {"baseUrl", K::OptString}},
     {kWs}},
    {"set_official_model_provider", S, {{"apiKey", K::String}, {"baseUrl", K::String}}, {}},
    {"set_official_model_provider_models", S, {{"models", K::OfficialModelList}}, {}},
    {"start_openclaw", T, {{"callbackPort", K::U16}}, {kHandle, kClaw}},
    {"stop_openclaw", S, {}, {kClaw}},
    {"test_feishu_connection", T, {{"appId", K::String}, {"appSecret", K::String}}, {}},
    {"toggle_skill", T, {{"skillKey", K::String}, {"enabled", K::Bool}}, {kWs}},
    {"upsert_custom_model_config",
     S,
     {{"id", K::String},
      {"providerKey", K::OptString},
      {"modelId", K::String},
      {"modelName", K::String},
      {"apiKey", K::String},
      {"baseUrl", K::String}},
     {}},
};

// These kinds accept a missing key or a null. JsonValue is not among them: the payload of
// save_weixin_config must be present, but an explicit null passes through as its value.
bool is_optional(ArgKind kind) { return kind == K::OptString || kind == K::OptU32 || kind == K::OptAttachments; }

template <class T>
Result<std::any> wrap(Result<T> r) {
  if (!r) return fail(r.error());
  return std::any(std::move(*r));
}

// Stores optional<T> even though a value is present, because any_cast matches the exact type: a
// body reads the same type here as from absent_value.
template <class T>
Result<std::any> wrap_optional(Result<T> r) {
  if (!r) return fail(r.error());
  return std::any(std::optional<T>(std::move(*r)));
}

// Only the outer array is checked; the elements are handed on as they are, whatever their type.
Result<std::vector<json>> decode_value_list(const json& v) {
  if (!v.is_array()) return fail(invalid_type(v, "a sequence"));
  return std::vector<json>(v.begin(), v.end());
}

// One present value of the argument's type (for optional kinds: the inner type).
Result<std::any> decode_value(ArgKind kind, const json& v) {
  switch (kind) {
    case K::String: return wrap(decode_string(v));
    case K::Bool: return wrap(decode_bool(v));
    case K::U16: return wrap(decode_u16(v));
    case K::U32: return wrap(decode_u32(v));
    case K::OptString: return wrap_optional(decode_string(v));
    case K::OptU32: return wrap_optional(decode_u32(v));
    case K::JsonValue: return std::any(v);
    case K::InitParams: return wrap(record::read<InitParams>(v));
    case K::OfficialModelList: return wrap(record::read<std::vector<openclaw::KavriOfficialModelConfig>>(v));
    case K::SecuritySettings: return wrap(security::decode_security_settings(v));
    case K::OptAttachments: return wrap_optional(decode_value_list(v));
  }
  return fail("unknown argument kind");
}

// The default serves OptString. A new optional kind needs its own case here as well as in
// is_optional and decode_value, or its body would find an empty optional<string> under the wrong
// type.
std::any absent_value(ArgKind kind) {
  switch (kind) {
    case K::OptU32: return std::optional<std::uint32_t>{};
    case K::OptAttachments: return std::optional<std::vector<json>>{};
    default: return std::optional<std::string>{};
  }
}

void answer(core::Invocation& call, CommandResult result) {
  // A call without a responder still runs its body; only the result is dropped.
  if (!call.respond) return;
  if (result) {
    call.respond(true, std::move(*result));
  } else {
    call.respond(false, json(std::move(result.error())));
  }
}

}  // namespace

const std::vector<CommandSpec>& command_table() { return kTable; }

const CommandSpec* find_command(std::string_view name) {
  for (const auto& spec : kTable)
    if (spec.name.size() == name.size() && spec.name == name) return &spec;
  return nullptr;
}

// Stops at the first bad argument. Keys the row does not list are never looked at, so extra ones
// cause no error.
Result<CommandArgs> decode_command_args(const CommandSpec& spec, const json& args) {
  CommandArgs out;
  for (const auto& arg : spec.args) {
    const json* v = find_member(args, arg.key);
    std::string key(arg.key);
    // For abort_chat, a missing or null "sessionKey" becomes an empty optional, while a missing
    // "runId" fails. A null "runId" is not treated as missing: it goes on to decode_value as a
    // string to decode.
    if (!v || (v->is_null() && is_optional(arg.kind))) {
      if (!is_optional(arg.kind)) {
        return fail(fmt::format("invalid args `{}` for command `{}`: command {} missing required key {}", arg.key,
                                spec.name, spec.name, arg.key));
      }
      out.set(std::move(key), absent_value(arg.kind));
      continue;
    }
    auto decoded = decode_value(arg.kind, *v);
    if (!decoded) return fail(fmt::format("invalid args `{}` for command `{}`: {}", arg.key, spec.name, decoded.error()));
    out.set(std::move(key), std::move(*decoded));
  }
  return out;
}

// Only the body that matches the row's mode can be set. Entries are shared so that a running task
// keeps its own alive.
struct Dispatcher::Entry {
  const CommandSpec* spec = nullptr;
  SyncBody sync;
  TaskBody task;
};

namespace {

// Everything is taken by value because the coroutine can outlive the handle call that spawned it,
// and references would then dangle.
Task<void> run_task_call(std::shared_ptr<Dispatcher::Entry> entry, core::Invocation call, core::AppHandle handle);

}  // namespace

Dispatcher::Dispatcher() {
  for (const auto& spec : kTable) {
    auto e = std::make_shared<Entry>();
    e->spec = &spec;
    entries_.emplace(std::string(spec.name), std::move(e));
  }
}

bool Dispatcher::register_sync(std::string_view name, SyncBody body) {
  auto it = entries_.find(name);
  // Refuses an unknown name, a task command, an empty body and a second registration, so the first
  // body stays in place.
  if (it == entries_.end() || it->second->spec->mode != CommandMode::Sync || it->second->sync || !body) return false;
  it->second->sync = std::move(body);
  return true;
}

bool Dispatcher::register_task(std::string_view name, TaskBody body) {
  auto it = entries_.find(name);
  if (it == entries_.end() || it->second->spec->mode != CommandMode::Task || it->second->task || !body) return false;
  it->second->task = std::move(body);
  return true;
}

// False means the call was not taken: the name is unknown or its body is not registered, and call
// has not been moved from. True covers failed calls too, such as one with bad arguments.
bool Dispatcher::handle(core::Invocation&& call, const core::AppHandle& handle) {
  auto it = entries_.find(std::string_view(call.name));
  if (it == entries_.end()) return false;
  auto entry = it->second;
  if (entry->spec->mode == CommandMode::Sync) {
    if (!entry->sync) return false;
    auto args = decode_command_args(*entry->spec, call.args);
    if (!args) {
      answer(call, fail(args.error()));
      return true;
    }
    // A body that throws is a panic; the back end answers the dropped call with an error.
    CommandResult result;
    try {
      result = entry->sync(*args, handle);
    } catch (const std::exception& e) {
      // data() passes no length; the names are string literals in the table, so they end in NUL.
      report_panic(entry->spec->name.data(), e.what());
      return true;
    } catch (...) {
      report_panic(entry->spec->name.data(), "unknown exception");
      return true;
    }
    answer(call, std::move(result));
    return true;
  }
  if (!entry->task) return false;
  // From here the coroutine owns the call. True says only that it was spawned, as even argument
  // errors are answered from there.
  Runtime::current().spawn(run_task_call(std::move(entry), std::move(call), handle));
  return true;
}

// Lists names in table order, testing only the body that the row's mode uses. at() finds every row
// because the constructor added them all.
std::vector<std::string> Dispatcher::missing_bodies() const {
  std::vector<std::string> out;
  for (const auto& spec : kTable) {
    const auto& e = entries_.at(std::string(spec.name));
    if (!(spec.mode == CommandMode::Sync ? static_cast<bool>(e->sync) : static_cast<bool>(e->task)))
      out.emplace_back(spec.name);
  }
  return out;
}

namespace {

Task<void> run_task_call(std::shared_ptr<Dispatcher::Entry> entry, core::Invocation call, core::AppHandle handle) {
  auto args = decode_command_args(*entry->spec, call.args);
  if (!args) {
    answer(call, fail(args.error()));
    co_return;
  }
  // A body that throws is a panic, reported here while the call is still held: the panic path
  // runs first, then the back end answers the dropped call, as for a sync body.
  CommandResult result;
  try {
    // The await sits inside the try, so an exception thrown after the body has suspended is caught
    // as well as one thrown at its start.
    result = co_await entry->task(std::move(*args), std::move(handle));
  } catch (const std::exception& e) {
    report_panic(entry->spec->name.data(), e.what());
    co_return;
  } catch (...) {
    report_panic(entry->spec->name.data(), "unknown exception");
    co_return;
  }
  answer(call, std::move(result));
}

}  // namespace

}  // namespace brontal::app
