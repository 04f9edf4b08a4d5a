// brontal-headless: the application's core and commands without a window, driven by JSON
// lines on stdin. A tool for tests and reviewers; the test-only options below stand in for
// the system's utilities and the folder dialog.
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

#include "app/run.hpp"
#include "platform/folder_chooser.hpp"
#include "platform/system_utils.hpp"
#include "shell/headless/headless_backend.hpp"

namespace {

int usage() {
  std::fprintf(stderr,
               "usage: brontal-headless [--tools DIR] [--pick-folder PATH | --pick-folder-cancel]\n"
               "  stdin:  {\"id\":N,\"cmd\":\"name\",\"args\":{...}} or {\"sleep_ms\":N}, one a line\n"
               "  stdout: {\"id\":N,\"ok\":true,\"result\":V}, {\"id\":N,\"ok\":false,\"error\":E},\n"
               "          {\"event\":\"name\",\"payload\":P}\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace brontal;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--tools" && i + 1 < argc) {
      platform::use_system_utils_from(argv[++i]);
    } else if (arg == "--pick-folder" && i + 1 < argc) {
      platform::set_folder_chooser_result(std::filesystem::path(argv[++i]));
    } else if (arg == "--pick-folder-cancel") {
      platform::set_folder_chooser_result(std::nullopt);
    } else {
      return usage();
    }
  }
  shell::HeadlessBackend backend(std::cin, stdout);
  app::RunOptions options;
  options.logger.console = logger::ConsoleStream::Stderr;
  return app::run(backend, options);
}
