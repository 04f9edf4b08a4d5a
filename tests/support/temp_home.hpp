#pragma once
// A temporary HOME for one test; restores the old one afterwards.
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include <unistd.h>

namespace brontal::test {

class TempHome {
 public:
  TempHome() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "brontal-test-XXXXXX").string();
    dir_ = ::mkdtemp(tmpl.data());
    if (const char* h = std::getenv("HOME")) old_ = h;
    ::setenv("HOME", dir_.c_str(), 1);
  }
  ~TempHome() {
    if (old_) ::setenv("HOME", old_->c_str(), 1);
    else ::unsetenv("HOME");
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  const std::filesystem::path& path() const { return dir_; }
  std::filesystem::path data_dir() const { return dir_ / ".brontal"; }

 private:
  std::filesystem::path dir_;
  std::optional<std::string> old_;
};

}  // namespace brontal::test
