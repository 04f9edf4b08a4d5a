#include <gtest/gtest.h>

#include "app/commands.hpp"

namespace brontal::app {
namespace {

// Only the remote-link commands are still without a body.
TEST(RegisteredBodies, OnlyRemoteLinkCommandsRemain) {
  core::Dispatcher d;
  register_all_command_bodies(d);
  std::vector<std::string> want = {"cleanup_client", "init_client"};
  EXPECT_EQ(d.missing_bodies(), want);
}

}  // namespace
}  // namespace brontal::app
