// Lines of the headless driver and the arguments of the page's commands: the line parse, the
// command lookup, and every command's argument record read from whatever the call carries.
#include "core/dispatcher.hpp"
#include "fuzz/fuzz_support.hpp"
#include "openclaw/commands.hpp"
#include "openclaw_ws/commands.hpp"
#include "security/commands.hpp"
#include "weixin/commands.hpp"

using namespace brontal;

namespace {

// Folds over the comma operator, so the same arguments are decoded as each record type in turn, in
// the order listed. A decode that succeeds is simply dropped; one that fails must still carry the
// fixed error prefix.
template <class... Args>
void decode_all(const core::CommandSpec& spec, const json& args, const RepeatedKeys* repeated) {
  // The lambda has no parameter to deduce A from, which is why the fold names operator() with its
  // type.
  auto one = [&]<class A>() {
    auto r = core::decode_args<A>(spec, args, repeated);
    if (!r) fuzz::check(r.error().starts_with("invalid args `"), "argument errors keep their form");
  };
  (one.template operator()<Args>(), ...);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  RepeatedKeys repeated;
  auto line = parse_json_with_repeats(fuzz::text_of(data, size), repeated);
  if (!line || !line->is_object()) return 0;
  fuzz::check_text_round_trip(*line);
  const json* cmd = find_member(*line, "cmd");
  const json* args = find_member(*line, "args");
  // A line without "args" still reaches the decoders, as an empty object, so records also get read
  // with their keys absent.
  json call_args = args ? *args : json::object();
  // Stands in when "cmd" is missing, is not a string or names no command, so the decoders run for
  // those lines too.
  static const core::CommandSpec any{"send_chat_ws", core::CommandMode::Task};
  const core::CommandSpec* spec = cmd && cmd->is_string() ? core::find_command(cmd->get<std::string>()) : nullptr;
  // Each record is tried whatever the command is, so a record that does not fit the spec is normal
  // here.
  decode_all<core::NoArgs, openclaw::ModelConfigArgs, openclaw::StartOpenClawArgs, openclaw::ImportSkillArgs,
             openclaw::OpenOfficialWebsiteArgs, openclaw::OfficialProviderArgs, openclaw::OfficialModelsArgs,
             openclaw::CustomModelArgs, openclaw_ws::SessionArgs, openclaw_ws::SendChatArgs,
             openclaw_ws::SendToOpenClawArgs, openclaw_ws::AbortChatArgs, openclaw_ws::ChatHistoryArgs,
             openclaw_ws::ListSessionsArgs, openclaw_ws::CreateSessionArgs, openclaw_ws::ResolveApprovalArgs,
             openclaw_ws::ToggleSkillArgs, security::ExecTargetArgs,
             security::SaveSecuritySettingsArgs, weixin::QrcodeStatusArgs, weixin::SaveWeixinArgs>(spec ? *spec : any, call_args,
                                                                              repeated.member("args"));
  return 0;
}
