#include <gtest/gtest.h>

#include "app/commands.hpp"

namespace brontal::app {
namespace {

// Only the channel and remote-link commands are still without a body.
TEST(RegisteredBodies, OnlyChannelAndRemoteLinkCommandsRemain) {
  core::Dispatcher d;
  register_all_command_bodies(d);
  std::vector<std::string> want = {"cleanup_client",           "clear_weixin_config",      "get_weixin_qrcode",
                                   "get_weixin_qrcode_status", "init_client",              "is_weixin_plugin_enabled",
                                   "save_feishu_config",       "save_weixin_config",       "test_feishu_connection"};
  EXPECT_EQ(d.missing_bodies(), want);
}

}  // namespace
}  // namespace brontal::app
