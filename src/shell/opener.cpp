/*
 * Hands a target to the system's opener on a pool thread; the caller gets no result, and failures
 * appear only in the log.
 */
#include "shell/opener.hpp"

#include <spdlog/spdlog.h>

#include "common/runtime.hpp"
#include "common/strings.hpp"
#include "platform/system_utils.hpp"

namespace brontal::shell {

namespace {

void run_opener(const std::string& target) {
  auto r = platform::run_system_util(platform::SystemUtil::Opener, {target});
  if (!r) spdlog::warn("[Shell] opener failed: {}", r.error());
  else if (!r->success()) spdlog::warn("[Shell] opener failed ({}): {}", r->status_text(), trim(lossy_utf8(r->err)));
}

}  // namespace

void open_in_background(std::string target) {
  auto* rt = Runtime::try_current();
  if (!rt) {
    spdlog::warn("[Shell] opener not run without a run time: {}", target);
    return;
  }
  // The job owns the target, since this function may return before the job runs.
  asio::post(rt->blocking_pool(), [target = std::move(target)] { run_opener(target); });
}

}  // namespace brontal::shell
