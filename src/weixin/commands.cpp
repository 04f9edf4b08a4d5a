#include "weixin/commands.hpp"

#include <spdlog/spdlog.h>

#include "core/paths.hpp"
#include "openclaw/config.hpp"
#include "openclaw/manager.hpp"
#include "weixin/accounts.hpp"
#include "weixin/restart.hpp"
#include "weixin/signin.hpp"

namespace brontal::weixin {

namespace {

using core::AppHandle;
using core::NoArgs;

AsyncResult<json> get_qrcode_body(NoArgs, AppHandle) { co_return co_await get_weixin_qrcode(); }

AsyncResult<json> get_status_body(QrcodeStatusArgs args, AppHandle) {
  co_return co_await get_weixin_qrcode_status(std::move(args.qrcode));
}

Task<json> plugin_enabled_body(NoArgs, AppHandle) {
  co_return json(is_weixin_plugin_enabled_at(openclaw::openclaw_config_path()));
}

AsyncResult<void> save_body(SaveWeixinArgs args, AppHandle handle) {
  auto account = read_account_payload(args.payload);
  if (!account) co_return fail(account.error());
  auto store = [data_dir = core::product_data_dir(), a = *account] { return store_weixin_account(data_dir, a); };
  auto stored = co_await run_blocking(std::move(store));
  if (!stored) co_return fail(stored.error());
  spdlog::info("[Weixin] 准备重启 OpenClaw 使微信配置生效...");
  co_return co_await restart_gateway(handle.state<openclaw::OpenClawState>());
}

Task<json> clear_body(NoArgs, AppHandle) {
  auto clear = [data_dir = core::product_data_dir()] { clear_weixin_files(data_dir); };
  co_await run_blocking(std::move(clear));
  co_return json(nullptr);
}

}  // namespace

void register_commands(core::Dispatcher& d) {
  d.task<NoArgs>("get_weixin_qrcode", get_qrcode_body);
  d.task<QrcodeStatusArgs>("get_weixin_qrcode_status", get_status_body);
  d.task<NoArgs>("is_weixin_plugin_enabled", plugin_enabled_body);
  d.task<SaveWeixinArgs>("save_weixin_config", save_body);
  d.task<NoArgs>("clear_weixin_config", clear_body);
}

}  // namespace brontal::weixin
