/*
 * Points HOME at a fresh directory for the lifetime of one object and then puts the old value
 * back, or unsets it if there was none. A helper lists directory entries by name prefix.
 */
#pragma once
// A temporary HOME for one test; restores the old one afterwards.
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

namespace brontal::test {

class TempHome {
 public:
  TempHome() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "brontal-test-XXXXXX").string();
    // mkdtemp writes the chosen name over the X's, so it needs the mutable buffer of tmpl.
    dir_ = ::mkdtemp(tmpl.data());
    if (const char* h = std::getenv("HOME")) old_ = h;
    ::setenv("HOME", dir_.c_str(), 1);
  }
  ~TempHome() {
    if (old_) ::setenv("HOME", old_->c_str(), 1);
    else ::unsetenv("HOME");
    std::error_code ec;
    // The error_code form keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(dir_, ec);
  }
  const std::filesystem::path& path() const { return dir_; }
  std::filesystem::path data_dir() const { return dir_ / ".brontal"; }

 private:
  std::filesystem::path dir_;
  std::optional<std::string> old_;
};

// The paths in `dir` whose names begin with `prefix`, sorted.
inline std::vector<std::filesystem::path> paths_starting_with(const std::filesystem::path& dir, const std::string& prefix) {
  std::vector<std::filesystem::path> out;
  for (const auto& entry : std::filesystem::directory_iterator(dir))
    if (entry.path().filename().string().starts_with(prefix)) out.push_back(entry.path());
  // directory_iterator promises no order, so sorting makes results comparable.
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace brontal::test
