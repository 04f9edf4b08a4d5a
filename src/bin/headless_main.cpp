// brontal-headless: the application's core and commands without a window, driven by JSON
// lines on stdin. A tool for tests and reviewers; the test-only options below stand in for
// the system's utilities and the folder dialog.
#include <cstdio>
#include <iostream>

#include "app/run.hpp"
#include "shell/headless/headless_backend.hpp"
#include "shell/test_options.hpp"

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
  for (int i = 1; i < argc;) {
    int taken = shell::take_test_option(argc, argv, i);
    if (!taken) return usage();
    i += taken;
  }
  shell::HeadlessBackend backend(std::cin, stdout);
  app::RunOptions options;
  options.logger.console = logger::ConsoleStream::Stderr;
  return app::run(backend, options);
}
