#pragma once
// Installing a verified package on Linux: the program folder (bin/ and Resources/) is rebuilt
// beside the installed one and swapped in by rename, so a failure at any step leaves the
// installed program as it was.
#include <filesystem>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace brontal::shell::updater {

struct InstallTarget {
  std::filesystem::path folder;  // holds bin/ and Resources/
  std::string executable;        // the program's file name in bin/
};

// The program folder of an executable that sits in its bin/ folder.
Result<InstallTarget> install_target_of(const std::filesystem::path& executable);

// Extracts the package into a new folder beside the installed one, checks that it holds the
// executable, then swaps the two folders and removes the old one. The package's signature must
// have been verified on these very bytes.
Result<void> install_package(std::string_view package, const InstallTarget& target);

}  // namespace brontal::shell::updater
