#pragma once
// The one seam through which the application runs system utilities. Tests point the paths
// at recording doubles, so no test ever runs the real broad kill.
#include <filesystem>
#include <string>
#include <vector>

#include "common/result.hpp"
#include "platform/process.hpp"

namespace brontal::platform {

enum class SystemUtil { Kill, Ps, Lsof, Pkill, Opener };

struct SystemUtilPaths {
  std::filesystem::path kill = "kill";
  std::filesystem::path ps = "ps";
  std::filesystem::path lsof = "lsof";
  std::filesystem::path pkill = "pkill";
  std::filesystem::path opener = "xdg-open";  // the system's handler for addresses
};

SystemUtilPaths system_util_paths();
void set_system_util_paths(SystemUtilPaths paths);
// Replaces each utility that `dir` holds an executable of the same name for.
void use_system_utils_from(const std::filesystem::path& dir);

// Runs the utility with the arguments, waiting for its end, outputs captured.
Result<CommandOutput> run_system_util(SystemUtil which, const std::vector<std::string>& args);

}  // namespace brontal::platform
