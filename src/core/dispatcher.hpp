#pragma once
// The single handler of the page's named commands: one fixed table of names and modes. Each
// module registers its bodies with the record of arguments they take; the dispatcher reads the
// arguments through that record's field table and knows no domain type.
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "common/json.hpp"
#include "common/record.hpp"
#include "common/record_shape.hpp"
#include "common/runtime.hpp"
#include "core/app_handle.hpp"
#include "core/shell_backend.hpp"

namespace brontal::core {

enum class CommandMode { Sync, Task };

// How a command's argument errors read. The application's commands name a missing key in a
// sentence of their own; the shell's commands give the decoder's "missing field `k`" under their
// short name, as the page's library reports them.
enum class ArgumentErrors { Command, Plugin };

struct CommandSpec {
  std::string_view name;
  CommandMode mode;
  ArgumentErrors errors = ArgumentErrors::Command;
  std::string_view shown_name = {};  // the name argument errors give; empty: `name`

  std::string_view shown() const { return shown_name.empty() ? name : shown_name; }
};

// A command as the page sees it: name, mode and the arguments it reads.
struct CommandInfo {
  CommandSpec spec;
  record::Shape args;
};

// The 42 commands of the page.
const std::vector<CommandSpec>& command_table();
const CommandSpec* find_command(std::string_view name);

// The arguments of a command that takes none: whatever the call carries is ignored.
struct NoArgs {
  static constexpr auto fields = record::table("NoArgs");
};

// Arguments are read by key from the call's object, in the record's declaration order; the
// first that is missing, repeated or wrong gives the argument-error text.
std::string argument_error(const CommandSpec& spec, const record::FieldError& error);

template <record::Described Args>
Result<Args> decode_args(const CommandSpec& spec, const json& args, const RepeatedKeys* repeated = nullptr) {
  auto r = record::read_named<Args>(args, repeated);
  if (!r) return fail(argument_error(spec, r.error()));
  return std::move(*r);
}

// A body's outcome as the call is answered: the JSON result (null for "no value") or an error text.
using CommandResult = Result<ordered_json>;

namespace detail {
template <class T>
struct is_result : std::false_type {};
template <class T>
struct is_result<Result<T>> : std::true_type {};

template <class T>
ordered_json encode(T&& value) {
  using V = std::remove_cvref_t<T>;
  if constexpr (std::is_same_v<V, ordered_json>) {
    return std::forward<T>(value);
  } else {
    static_assert(record::Codable<V>, "a command result is a JSON value or a type with a field table");
    return record::to_json(value);
  }
}
}  // namespace detail

// What a body returns, as the call's answer: a value or a Result of one; no value (void)
// answers null, JSON as it is, anything else through its field table.
template <class R>
CommandResult to_command_result(R&& r) {
  using V = std::remove_cvref_t<R>;
  if constexpr (detail::is_result<V>::value) {
    if (!r) return fail(std::move(r.error()));
    if constexpr (std::is_void_v<typename V::value_type>) {
      return ordered_json(nullptr);
    } else {
      return detail::encode(std::move(*r));
    }
  } else {
    return detail::encode(std::forward<R>(r));
  }
}

class Dispatcher {
 public:
  Dispatcher();

  // Registers the body of a command of the table; false when the name is not in the table, its
  // mode differs or it has a body already.
  // A sync body runs on the calling thread: R(const Args&, const AppHandle&).
  template <record::Described Args, class Body>
  bool sync(std::string_view name, Body body);
  // A task body runs on the run time: Task<R>(Args, AppHandle).
  template <record::Described Args, class Body>
  bool task(std::string_view name, Body body);

  // Handles one page call: false when the name is not a registered command (the call is left
  // to the shell's "not found").
  bool handle(Invocation&& call, const AppHandle& handle);

  // Names of the table whose body is not registered yet.
  std::vector<std::string> missing_bodies() const;
  // The commands with a body, in table order.
  std::vector<CommandInfo> describe() const;

  // Each call decodes its own arguments, so that a bad argument answers the call.
  using SyncCall = std::function<CommandResult(const CommandSpec&, const json& args, const RepeatedKeys* repeated,
                                               const AppHandle&)>;
  using TaskCall = std::function<Task<CommandResult>(const CommandSpec&, json args,
                                                     std::shared_ptr<const RepeatedKeys> repeated, AppHandle)>;
  struct Entry;

 private:
  bool add(std::string_view name, CommandMode mode, SyncCall sync, TaskCall task, record::Shape (*args)());

  std::map<std::string, std::shared_ptr<Entry>, std::less<>> entries_;
};

namespace detail {
// The body is copied into the task's frame, so the task owns everything it runs.
template <class Args, class Body>
Task<CommandResult> run_typed_task(Body body, const CommandSpec* spec, json args,
                                   std::shared_ptr<const RepeatedKeys> repeated, AppHandle handle) {
  auto decoded = decode_args<Args>(*spec, args, repeated.get());
  if (!decoded) co_return fail(std::move(decoded.error()));
  auto running = body(std::move(*decoded), std::move(handle));
  auto result = co_await std::move(running);
  co_return to_command_result(std::move(result));
}
}  // namespace detail

template <record::Described Args, class Body>
bool Dispatcher::sync(std::string_view name, Body body) {
  static_assert(std::is_invocable_v<const Body&, const Args&, const AppHandle&>,
                "a sync body takes (const Args&, const AppHandle&)");
  return add(name, CommandMode::Sync,
             [body = std::move(body)](const CommandSpec& spec, const json& args, const RepeatedKeys* repeated,
                                      const AppHandle& handle) {
               auto decoded = decode_args<Args>(spec, args, repeated);
               if (!decoded) return CommandResult(fail(std::move(decoded.error())));
               return to_command_result(body(*decoded, handle));
             },
             nullptr, &record::shape_of<Args>);
}

template <record::Described Args, class Body>
bool Dispatcher::task(std::string_view name, Body body) {
  static_assert(std::is_invocable_v<const Body&, Args, AppHandle>, "a task body takes (Args, AppHandle)");
  return add(name, CommandMode::Task, nullptr,
             [body = std::move(body)](const CommandSpec& spec, json args,
                                      std::shared_ptr<const RepeatedKeys> repeated, AppHandle handle) {
               return detail::run_typed_task<Args>(body, &spec, std::move(args), std::move(repeated),
                                                   std::move(handle));
             },
             &record::shape_of<Args>);
}

}  // namespace brontal::core
