#include "core/dispatcher.hpp"

#include <exception>

#include <fmt/format.h>

namespace brontal::core {

namespace {

constexpr auto S = CommandMode::Sync;
constexpr auto T = CommandMode::Task;

// Entries point into this vector and names are views of its literals, so it must stay unchanged
// while a Dispatcher lives. A mode here must match the kind of registration, or add() refuses the
// body.
const std::vector<CommandSpec> kTable = {
    {"abort_chat", T},
    {"bootstrap_openclaw", T},
    {"cleanup_client", T},
    {"clear_weixin_config", T},
    {"create_chat_session", T},
    {"delete_chat_session", T},
    {"force_kill_openclaw_port_occupants", T},
    {"get_chat_history", T},
    {"get_connection_status", S},
    {"get_device_serial", S},
    {"get_feishu_config", S},
    {"get_model_config", S},
    {"get_openclaw_startup_status", S},
    {"get_openclaw_status", T},
    {"get_openclaw_ws_status", T},
    {"get_security_settings", T},
    {"get_skills_list", T},
    {"get_weixin_qrcode", T},
    {"get_weixin_qrcode_status", T},
    {"import_skill", T},
    {"init_client", T},
    {"is_weixin_plugin_enabled", T},
    {"list_chat_sessions", T},
    {"list_openclaw_nodes", T},
    {"open_official_website", S},
    {"pick_skill_directory", T},
    {"reset_chat_session", T},
    {"resolve_exec_approval", T},
    {"save_feishu_config", T},
    {"save_security_settings", T},
    {"save_weixin_config", T},
    {"send_chat_ws", T},
    {"send_to_openclaw", T},
    {"set_chat_exec_target", T},
    {"set_model_config", T},
    {"set_official_model_provider", S},
    {"set_official_model_provider_models", S},
    {"start_openclaw", T},
    {"stop_openclaw", S},
    {"test_feishu_connection", T},
    {"toggle_skill", T},
    {"upsert_custom_model_config", S},
};

void answer(Invocation& call, CommandResult result) {
  // A call without a reply function has nobody to tell, so its result is discarded.
  if (!call.respond) return;
  if (result) {
    call.respond(true, std::move(*result));
  } else {
    // The error text goes out as a JSON string, not as an object.
    call.respond(false, json(std::move(result.error())));
  }
}

}  // namespace

const std::vector<CommandSpec>& command_table() { return kTable; }

const CommandSpec* find_command(std::string_view name) {
  for (const auto& spec : kTable)
    if (spec.name == name) return &spec;
  return nullptr;
}

std::string argument_error(const CommandSpec& spec, const record::FieldError& error) {
  std::string reason = error.message;
  if (error.missing) {
    reason = spec.errors == ArgumentErrors::Command ? fmt::format("command {} missing required key {}", spec.name, error.key)
                                                    : missing_field(error.key);
  }
  return fmt::format("invalid args `{}` for command `{}`: {}", error.key, spec.shown(), reason);
}

struct Dispatcher::Entry {
  const CommandSpec* spec = nullptr;
  SyncCall sync;
  TaskCall task;
  record::Shape (*args)() = nullptr;
};

namespace {

Task<void> run_task_call(std::shared_ptr<Dispatcher::Entry> entry, Invocation call, AppHandle handle);

}  // namespace

Dispatcher::Dispatcher() {
  for (const auto& spec : kTable) {
    auto e = std::make_shared<Entry>();
    e->spec = &spec;
    entries_.emplace(std::string(spec.name), std::move(e));
  }
}

bool Dispatcher::add(std::string_view name, CommandMode mode, SyncCall sync, TaskCall task,
                     record::Shape (*args)()) {
  auto it = entries_.find(name);
  if (it == entries_.end()) return false;
  Entry& e = *it->second;
  if (e.spec->mode != mode || e.sync || e.task) return false;
  e.sync = std::move(sync);
  e.task = std::move(task);
  e.args = args;
  return true;
}

bool Dispatcher::handle(Invocation&& call, const AppHandle& handle) {
  // The map's transparent comparison lets a string_view search without building a string. Both
  // false returns come before anything is moved out of `call`, so the caller can still answer it.
  auto it = entries_.find(std::string_view(call.name));
  if (it == entries_.end()) return false;
  auto entry = it->second;
  if (entry->spec->mode == CommandMode::Sync) {
    if (!entry->sync) return false;
    // A body that throws is a panic; the back end answers the dropped call with an error.
    CommandResult result;
    try {
      result = entry->sync(*entry->spec, call.args, call.repeated_keys.get(), handle);
    } catch (const std::exception& e) {
      // data() serves as a C string here because the table's names are whole string literals.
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
  // The coroutine takes its entry, call and handle by value, since it may outlive this function
  // and the references it was given.
  Runtime::current().spawn(run_task_call(std::move(entry), std::move(call), handle));
  return true;
}

std::vector<std::string> Dispatcher::missing_bodies() const {
  std::vector<std::string> out;
  for (const auto& spec : kTable) {
    // at() finds every name, as the constructor made an entry for each row of the table.
    const auto& e = entries_.at(std::string(spec.name));
    if (!e->sync && !e->task) out.emplace_back(spec.name);
  }
  return out;
}

std::vector<CommandInfo> Dispatcher::describe() const {
  std::vector<CommandInfo> out;
  for (const auto& spec : kTable) {
    const auto& e = entries_.at(std::string(spec.name));
    if (e->args) out.push_back(CommandInfo{spec, e->args()});
  }
  return out;
}

namespace {

Task<void> run_task_call(std::shared_ptr<Dispatcher::Entry> entry, Invocation call, AppHandle handle) {
  // A body that throws is a panic, reported here while the call is still held: the panic path
  // runs first, then the back end answers the dropped call, as for a sync body.
  CommandResult result;
  try {
    json args = std::move(call.args);
    // Making the task and awaiting it are both inside the try, so a throw before the first
    // suspension is reported like a later one. Only the arguments leave `call`; its reply stays
    // for answer().
    auto running = entry->task(*entry->spec, std::move(args), std::move(call.repeated_keys), std::move(handle));
    result = co_await std::move(running);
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

}  // namespace brontal::core
