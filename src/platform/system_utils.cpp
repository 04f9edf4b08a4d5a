/*
 * Keeps one process-wide set of utility paths behind a mutex and runs the chosen utility through
 * run_capture. Readers take a copy, so the lock is not held while a program runs, and a later
 * change of paths does not touch a run already started.
 */
#include "platform/system_utils.hpp"

#include <mutex>

#include <unistd.h>

namespace brontal::platform {
namespace {
std::mutex g_mutex;
SystemUtilPaths g_paths;
}  // namespace

SystemUtilPaths system_util_paths() {
  std::lock_guard lk(g_mutex);
  return g_paths;
}

void set_system_util_paths(SystemUtilPaths paths) {
  std::lock_guard lk(g_mutex);
  g_paths = std::move(paths);
}

// A utility that dir lacks, or holds without execute permission, keeps its current path; a bare
// name there is still looked up in PATH.
void use_system_utils_from(const std::filesystem::path& dir) {
  auto paths = system_util_paths();
  auto pick = [&](std::filesystem::path& slot, const char* name) {
    auto cand = dir / name;
    if (::access(cand.c_str(), X_OK) == 0) slot = cand;
  };
  pick(paths.kill, "kill");
  pick(paths.ps, "ps");
  pick(paths.lsof, "lsof");
  pick(paths.pkill, "pkill");
  pick(paths.opener, "xdg-open");
  set_system_util_paths(std::move(paths));
}

Result<CommandOutput> run_system_util(SystemUtil which, const std::vector<std::string>& args) {
  auto paths = system_util_paths();
  SpawnOptions opts;
  switch (which) {
    case SystemUtil::Kill: opts.program = paths.kill; break;
    case SystemUtil::Ps: opts.program = paths.ps; break;
    case SystemUtil::Lsof: opts.program = paths.lsof; break;
    case SystemUtil::Pkill: opts.program = paths.pkill; break;
    case SystemUtil::Opener: opts.program = paths.opener; break;
  }
  opts.args = args;
  return run_capture(std::move(opts));
}

}  // namespace brontal::platform
