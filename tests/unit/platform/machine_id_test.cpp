/*
 * Checks how the device serial is picked from two files: a usable product UUID wins, then the
 * machine id, else an error text. The fixture saves the process-wide source paths before a test
 * and puts them back afterwards, while each case points them at files in a temporary folder.
 */
#include <fstream>

#include <gtest/gtest.h>

#include "app/lifecycle.hpp"
#include "platform/machine_id.hpp"
#include "support/temp_home.hpp"

namespace brontal::platform {
namespace {

class MachineIdSource : public ::testing::Test {
 protected:
  void SetUp() override { saved = machine_id_sources(); }
  void TearDown() override { set_machine_id_sources(saved); }
  MachineIdSources saved;
  test::TempHome dir;
};

TEST_F(MachineIdSource, FirmwareUuidElseMachineIdElseTheReason) {
  struct Case {
    const char* product_uuid;  // nullptr: file missing
    const char* machine_id;
    const char* expect;        // nullptr: failure
  } cases[] = {
      {"4c4c4544-0042-3510-8052-b4c04f384d32\n", "0123456789abcdef0123456789abcdef\n",
       "4C4C4544-0042-3510-8052-B4C04F384D32"},
      {nullptr, "0123456789abcdef0123456789abcdef\n", "01234567-89AB-CDEF-0123-456789ABCDEF"},
      {"garbage", "0123456789abcdef0123456789abcdef", "01234567-89AB-CDEF-0123-456789ABCDEF"},
      {nullptr, "short", nullptr},
      {nullptr, nullptr, nullptr},
  };
  for (const auto& c : cases) {
    auto pu = dir.path() / "product_uuid";
    auto mi = dir.path() / "machine-id";
    // Both files go first, so a null entry really means a missing file and not the previous case's
    // leftover.
    std::filesystem::remove(pu);
    std::filesystem::remove(mi);
    // The temporary stream closes at the end of the statement, so the text is on disk before the
    // serial is read.
    if (c.product_uuid) std::ofstream(pu) << c.product_uuid;
    if (c.machine_id) std::ofstream(mi) << c.machine_id;
    set_machine_id_sources({pu, mi});
    auto id = app::get_device_serial();
    if (c.expect) {
      ASSERT_TRUE(id) << id.error();
      EXPECT_EQ(*id, c.expect);
    } else {
      ASSERT_FALSE(id);
      EXPECT_TRUE(id.error().starts_with("Failed to get machine id: ")) << id.error();
    }
  }
  // Both sources name the same missing path, which fixes the path in the message.
  set_machine_id_sources({dir.path() / "none", dir.path() / "none"});
  EXPECT_EQ(app::get_device_serial().error(),
            "Failed to get machine id: " + (dir.path() / "none").string() + ": No such file or directory");
}

}  // namespace
}  // namespace brontal::platform
