#pragma once
// The Feishu channel: checking an app's credentials with the open platform, and storing them in
// "feishu.json" and as the gateway's `feishu` channel.
#include <optional>
#include <string>

#include "common/json.hpp"
#include "common/record.hpp"
#include "common/runtime.hpp"

#include "net/http_client.hpp"

namespace brontal::openclaw {

struct FeishuValidationResult {
  bool success = false;
  std::optional<std::string> message;
  std::optional<std::string> bot_name;
  static constexpr auto fields =
      record::table("FeishuValidationResult", record::field("success", &FeishuValidationResult::success),
                    record::field("message", &FeishuValidationResult::message),
                    record::field("bot_name", &FeishuValidationResult::bot_name));
  bool operator==(const FeishuValidationResult&) const = default;
};

// The open platform's address, or in a test build the setting BRONTAL_FEISHU_BASE_URL.
net::ServiceBase feishu_api_base();

// What a token reply means, with its log lines; the body's token is masked in the log.
FeishuValidationResult interpret_feishu_reply(const net::HttpResponse& response);

AsyncResult<FeishuValidationResult> test_feishu_connection(std::string app_id, std::string app_secret);

// The channel entry in ".openclaw.json"; every other member of the file is kept.
Result<void> update_openclaw_feishu_config(const std::string& app_id, const std::string& app_secret);
AsyncResult<void> save_feishu_config(std::string app_id, std::string app_secret);

}  // namespace brontal::openclaw
