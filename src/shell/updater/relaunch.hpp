#pragma once
// Starting the program anew after an update.
#include <filesystem>
#include <string>
#include <vector>

#include "common/result.hpp"

namespace brontal::shell::updater {

// The executable's path as it was when the process started, read once at the first call. An
// update replaces the file at this path, while /proc/self/exe keeps naming the old one.
const std::filesystem::path& startup_executable();

// Starts the program with the arguments (argv[0] first) and the process's environment, with
// default signal handling, nothing blocked and none of this process's descriptors, once this
// process has ended: the two never hold the program's ports and files at the same time. Fails
// when the executable cannot be run.
Result<void> start_program(const std::filesystem::path& executable, const std::vector<std::string>& args);

}  // namespace brontal::shell::updater
