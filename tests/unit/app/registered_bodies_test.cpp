#include <gtest/gtest.h>

#include "app/commands.hpp"

namespace brontal::app {
namespace {

// Every command of the table has its body.
TEST(RegisteredBodies, EveryCommandHasABody) {
  core::Dispatcher d;
  register_all_command_bodies(d);
  std::vector<std::string> want = {};
  EXPECT_EQ(d.missing_bodies(), want);
}

}  // namespace
}  // namespace brontal::app
