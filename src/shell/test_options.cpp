/*
 * Matches one argument against the test options, sets the override it asks for in the platform
 * code and returns how many arguments were used.
 */
#include "shell/test_options.hpp"

#include <filesystem>
#include <string_view>

#include "platform/folder_chooser.hpp"
#include "platform/system_utils.hpp"

namespace brontal::shell {

int take_test_option(int argc, char** argv, int i) {
  std::string_view arg = argv[i];
  // An option that needs a value but stands last is not taken: the result is 0.
  bool has_value = i + 1 < argc;
  if (arg == "--tools" && has_value) {
    platform::use_system_utils_from(argv[i + 1]);
    return 2;
  }
  if (arg == "--pick-folder" && has_value) {
    platform::set_folder_chooser_result(std::filesystem::path(argv[i + 1]));
    return 2;
  }
  if (arg == "--pick-folder-cancel") {
    platform::set_folder_chooser_result(std::nullopt);
    return 1;
  }
  return 0;
}

}  // namespace brontal::shell
