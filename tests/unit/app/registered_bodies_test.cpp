#include <gtest/gtest.h>

#include "app/commands.hpp"

namespace brontal::app {
namespace {

// Only the security and remote-link commands are still without a body.
TEST(RegisteredBodies, OnlySecurityAndRemoteLinkCommandsRemain) {
  core::Dispatcher d;
  register_all_command_bodies(d);
  std::vector<std::string> want = {"cleanup_client", "get_security_settings", "init_client", "save_security_settings"};
  EXPECT_EQ(d.missing_bodies(), want);
}

}  // namespace
}  // namespace brontal::app
