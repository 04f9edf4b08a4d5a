#include "app/dispatcher.hpp"
#include "openclaw/skills.hpp"

namespace brontal::openclaw {

namespace {
// The file work runs inside the task itself, as the page expects it to.
Task<app::CommandResult> import_skill_body(app::CommandArgs args, app::AppHandle) {
  auto r = import_skill(args.get<std::string>("sourcePath"), args.get<std::string>("scope"),
                        args.get<bool>("overwrite"));
  if (!r) co_return fail(r.error());
  co_return json(to_json(*r));
}
}  // namespace

void register_bootstrap_commands(app::Dispatcher& d) { d.register_task("import_skill", import_skill_body); }

}  // namespace brontal::openclaw
