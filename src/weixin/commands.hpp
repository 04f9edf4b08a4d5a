#pragma once
// The Weixin channel's commands: sign-in by QR code, the plugin flag, saving and clearing the
// bot account.
#include <string>

#include "common/json.hpp"
#include "common/record.hpp"
#include "core/dispatcher.hpp"

namespace brontal::weixin {

struct QrcodeStatusArgs {
  std::string qrcode;
  static constexpr auto fields = record::table("QrcodeStatusArgs", record::field("qrcode", &QrcodeStatusArgs::qrcode));
};

struct SaveWeixinArgs {
  json payload;
  static constexpr auto fields = record::table("SaveWeixinArgs", record::field("payload", &SaveWeixinArgs::payload));
};

void register_commands(core::Dispatcher& d);

}  // namespace brontal::weixin
