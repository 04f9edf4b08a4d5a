#pragma once
// The Weixin plugin's account files, their index and the plugin's entries in the gateway
// configuration, in the product data directory.
#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

#include "common/json.hpp"
#include "common/result.hpp"

namespace brontal::weixin {

struct WeixinAccount {
  std::string baseurl;
  std::string bot_token;
  std::string ilink_bot_id;
  std::string ilink_user_id;
};

// The four texts in order; the first one missing or not a text is the error "缺少 {} 参数".
Result<WeixinAccount> read_account_payload(const json& payload);

// The bot id with "@", "." and "/" turned into "-".
std::string weixin_account_id(std::string_view ilink_bot_id);
// Whether an id may name files: [A-Za-z0-9_-]{1,128}.
bool is_safe_account_id(std::string_view id);

// RFC 3339 in UTC with "+00:00" and 0, 3, 6 or 9 fractional digits, as few as hold the time.
std::string saved_at_text(std::chrono::system_clock::time_point when);

// The account file's text: sorted keys, two-space indent, no final newline.
std::string account_file_text(const WeixinAccount& account, std::chrono::system_clock::time_point when);

// Stores the account, drops the same user's other bots and switches the channel and the plugin
// on in ".openclaw.json"; answers the account id. The gateway is not touched. One save or clear
// at a time: concurrent saves each keep their index entry.
Result<std::string> store_weixin_account(const std::filesystem::path& data_dir, const WeixinAccount& account);

// The channel and plugin entries put into a configuration; true when anything changed.
bool enable_weixin_entries(json& config);

// Removes the Weixin folder with everything in it; never fails.
void clear_weixin_files(const std::filesystem::path& data_dir);

}  // namespace brontal::weixin
