#pragma once
// Recording doubles for the system utilities, and a way to run a task to its end in a test.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "common/runtime.hpp"
#include "platform/system_utils.hpp"

namespace brontal::test {

// The double itself: written into the test's folder and linked under each utility's name.
inline constexpr const char* kDoubleScript = R"SH(#!/bin/sh
# A recording stand-in for kill, ps, lsof and pkill. It appends "name args" to calls.log in
# $BRONTAL_DOUBLES_STATE and answers by the first matching line of the "rules" file there:
#   <glob over "name args">|<exit code, or "alive">|<effect: "die" or empty>|<stdout file or empty>
# "alive" exits 0 while the file "alive" exists, 1 after a rule with effect "die" removed it.
state=${BRONTAL_DOUBLES_STATE:?}
call="$(basename "$0") $*"
printf '%s\n' "$call" >> "$state/calls.log"
[ -f "$state/rules" ] || exit 0
while IFS='|' read -r pattern rc effect out; do
  # shellcheck disable=SC2254
  case "$call" in
    $pattern)
      [ "$effect" = die ] && rm -f "$state/alive"
      [ -n "$out" ] && cat "$state/$out"
      if [ "$rc" = alive ]; then
        [ -f "$state/alive" ] && exit 0
        exit 1
      fi
      exit "$rc"
      ;;
  esac
done < "$state/rules"
exit 0
)SH";

// Points the seam at doubles of the named utilities (the others stay as they were) for the
// test's lifetime. Rules and the record live in a fresh folder.
class UtilDoubles {
 public:
  explicit UtilDoubles(std::vector<std::string> names = {"kill", "ps", "lsof", "pkill"}) {
    std::string tmpl = (std::filesystem::temp_directory_path() / "brontal-doubles-XXXXXX").string();
    dir_ = ::mkdtemp(tmpl.data());
    std::filesystem::create_directory(dir_ / "bin");
    write("double.sh", kDoubleScript);
    std::filesystem::permissions(dir_ / "double.sh", std::filesystem::perms::owner_all);
    for (const auto& n : names) std::filesystem::create_symlink(dir_ / "double.sh", dir_ / "bin" / n);
    saved_ = platform::system_util_paths();
    platform::use_system_utils_from(dir_ / "bin");
    ::setenv("BRONTAL_DOUBLES_STATE", dir_.c_str(), 1);
  }
  ~UtilDoubles() {
    platform::set_system_util_paths(saved_);
    ::unsetenv("BRONTAL_DOUBLES_STATE");
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  // One rule per line: "<glob>|<rc or alive>|<die or empty>|<stdout file or empty>".
  void rules(const std::string& text) { write("rules", text); }
  void set_alive(bool alive) {
    if (alive) write("alive", "");
    else std::filesystem::remove(dir_ / "alive");
  }
  void write(const std::string& name, const std::string& text) {
    std::ofstream(dir_ / name, std::ios::trunc) << text;
  }
  std::vector<std::string> calls() const {
    std::vector<std::string> out;
    std::ifstream in(dir_ / "calls.log");
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }
  const std::filesystem::path& dir() const { return dir_; }

 private:
  std::filesystem::path dir_;
  platform::SystemUtilPaths saved_;
};

}  // namespace brontal::test
