#pragma once
// A group of the shell's own commands ("plugin:<plugin>|<command>") over what they act on.
// Arguments are typed records read by the dispatcher's decoder, with the shell's error style:
// "invalid args `url` for command `open_url`: missing field `url`".
#include <functional>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "common/json.hpp"
#include "common/result.hpp"
#include "core/dispatcher.hpp"
#include "core/responder.hpp"

namespace brontal::shell {

// A shell command's spec; argument errors name it by the part after '|' unless told otherwise.
constexpr core::CommandSpec plugin_command(std::string_view name, core::CommandMode mode,
                                           std::string_view shown = {}) {
  if (shown.empty()) shown = name.substr(name.find('|') + 1);
  return core::CommandSpec{name, mode, core::ArgumentErrors::Plugin, shown};
}

template <class Ctx>
class CommandGroup {
 public:
  // Asked before any argument is read; its error answers the call (a window that is gone).
  using Guard = Result<void> (*)(const Ctx&);

  explicit CommandGroup(Guard guard = nullptr) : guard_(guard) {}

  // Answered with the body's result on the calling thread: R body(Ctx&, const Args&), R being
  // void (null), a value or a Result, as for the application's commands.
  template <record::Described Args, class Body>
  CommandGroup& sync(std::string_view name, Body body, std::string_view shown = {}) {
    static_assert(std::is_invocable_v<const Body&, Ctx&, const Args&>, "a sync body takes (Ctx&, const Args&)");
    return add<Args>(plugin_command(name, core::CommandMode::Sync, shown),
                     [body = std::move(body)](Ctx& ctx, Args&& args, const core::Reply& reply) {
                       core::CommandResult r;
                       if constexpr (std::is_void_v<std::invoke_result_t<const Body&, Ctx&, const Args&>>) {
                         body(ctx, args);
                         r = ordered_json(nullptr);
                       } else {
                         r = core::to_command_result(body(ctx, args));
                       }
                       if (r) reply(true, std::move(*r));
                       else reply(false, ordered_json(std::move(r.error())));
                     });
  }

  // The body answers the call itself, now or later: void body(Ctx&, Args, core::Reply).
  template <record::Described Args, class Body>
  CommandGroup& task(std::string_view name, Body body) {
    static_assert(std::is_invocable_v<const Body&, Ctx&, Args, core::Reply>, "a task body takes (Ctx&, Args, Reply)");
    return add<Args>(plugin_command(name, core::CommandMode::Task),
                     [body = std::move(body)](Ctx& ctx, Args&& args, const core::Reply& reply) {
                       body(ctx, std::move(args), reply);
                     });
  }

  // False when the name is none of the group's.
  bool handle(Ctx& ctx, std::string_view name, const json& args, const core::Reply& reply) const {
    for (const auto& e : entries_) {
      if (e.spec.name != name) continue;
      if (guard_)
        if (auto ready = guard_(ctx); !ready) {
          reply(false, ordered_json(std::move(ready.error())));
          return true;
        }
      e.run(ctx, e.spec, args, reply);
      return true;
    }
    return false;
  }

  std::vector<core::CommandInfo> describe() const {
    std::vector<core::CommandInfo> out;
    for (const auto& e : entries_) out.push_back(core::CommandInfo{e.spec, e.args()});
    return out;
  }

 private:
  struct Entry {
    core::CommandSpec spec;
    record::Shape (*args)();
    std::function<void(Ctx&, const core::CommandSpec&, const json&, const core::Reply&)> run;
  };

  template <class Args, class Run>
  CommandGroup& add(core::CommandSpec spec, Run run) {
    entries_.push_back(Entry{spec, &record::shape_of<Args>,
                             [run = std::move(run)](Ctx& ctx, const core::CommandSpec& spec, const json& args,
                                                    const core::Reply& reply) {
                               auto decoded = core::decode_args<Args>(spec, args);
                               if (!decoded) return reply(false, ordered_json(std::move(decoded.error())));
                               run(ctx, std::move(*decoded), reply);
                             }});
    return *this;
  }

  Guard guard_;
  std::vector<Entry> entries_;
};

}  // namespace brontal::shell
