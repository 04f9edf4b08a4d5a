#pragma once
// The single handler of the page's named commands: a fixed table of names, modes and argument
// decoders; bodies are registered by the modules that own them.
#include <any>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/init_params.hpp"
#include "common/json.hpp"
#include "common/runtime.hpp"
#include "core/app_handle.hpp"
#include "core/shell_backend.hpp"
#include "openclaw/model_types.hpp"
#include "security/security_settings.hpp"

namespace brontal::app {

enum class CommandMode { Sync, Task };

// The decoded arguments of one call, by key. Types per argument kind:
// string -> std::string, bool -> bool, u16 -> std::uint16_t, u32 -> std::uint32_t,
// optional T -> std::optional<T>, JSON value -> json, InitParams -> InitParams,
// model list -> std::vector<openclaw::KavriOfficialModelConfig>,
// SecuritySettings -> security::SecuritySettings,
// attachments (optional array of JSON values) -> std::optional<std::vector<json>>.
class CommandArgs {
 public:
  template <class T>
  const T& get(const std::string& key) const {
    return std::any_cast<const T&>(values_.at(key));
  }
  void set(std::string key, std::any value) { values_[std::move(key)] = std::move(value); }
  bool has(const std::string& key) const { return values_.count(key) != 0; }

 private:
  std::map<std::string, std::any> values_;
};

// A body's outcome: the JSON result (null for "no value") or an error text. Fixed records keep
// their member order; values read from outside (json) come with sorted keys.
using CommandResult = Result<ordered_json>;
using SyncBody = std::function<CommandResult(const CommandArgs&, const core::AppHandle&)>;
using TaskBody = std::function<Task<CommandResult>(CommandArgs, core::AppHandle)>;

// How one argument is read from the call's JSON object.
enum class ArgKind {
  String,
  Bool,
  U16,
  U32,
  OptString,
  OptU32,
  JsonValue,
  InitParams,
  OfficialModelList,
  SecuritySettings,
  OptAttachments,
};

struct ArgSpec {
  std::string_view key;
  ArgKind kind;
};

// One row of the command table: the name, the mode, the arguments in decoding order and the
// shared states (and handle) the body uses.
struct CommandSpec {
  std::string_view name;
  CommandMode mode;
  std::vector<ArgSpec> args;
  std::vector<std::string_view> uses;
};

// The 42 commands of the page.
const std::vector<CommandSpec>& command_table();
const CommandSpec* find_command(std::string_view name);

// Decodes the arguments in table order; the first failure gives the argument-error text.
Result<CommandArgs> decode_command_args(const CommandSpec& spec, const json& args);

class Dispatcher {
 public:
  Dispatcher();

  // Registers the body of a command of the table; false when the name is not in the table
  // or its mode differs.
  bool register_sync(std::string_view name, SyncBody body);
  bool register_task(std::string_view name, TaskBody body);

  // Handles one page call: false when the name is not a registered command (the call is left
  // to the shell's "not found"). Task commands run on the run time; sync ones right here.
  bool handle(core::Invocation&& call, const core::AppHandle& handle);

  // Names of the table whose body is not registered yet.
  std::vector<std::string> missing_bodies() const;

  struct Entry;

 private:
  std::map<std::string, std::shared_ptr<Entry>, std::less<>> entries_;
};

// Registers every body that the modules provide (app/command_bodies.cpp).
void register_all_command_bodies(Dispatcher& d);

}  // namespace brontal::app
