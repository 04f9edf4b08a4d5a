#pragma once
// What the fuzz targets share: the input as text, a quiet log, a private HOME for the readers
// of files, and the checks that stop the run on a broken invariant.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include <spdlog/spdlog.h>
#include <unistd.h>

#include "common/fs.hpp"
#include "common/json.hpp"

namespace brontal::fuzz {

inline std::string_view text_of(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

[[noreturn]] inline void broken(const char* what) {
  std::fprintf(stderr, "invariant broken: %s\n", what);
  std::abort();
}

inline void check(bool ok, const char* what) {
  if (!ok) broken(what);
}

// Once per process: no log output (it would slow every run down) and a HOME of its own.
inline const std::string& quiet_private_home() {
  spdlog::set_level(spdlog::level::off);
  static char made[] = "/tmp/brontal-fuzz-XXXXXX";  // outlives every static, for the exit hook
  static const std::string home = [] {
    if (!::mkdtemp(made)) broken("a private HOME");
    ::setenv("HOME", made, 1);
    std::filesystem::create_directories(std::filesystem::path(made) / ".brontal");
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(made, ec);
    });
    return std::string(made);
  }();
  return home;
}

// The input as the only file in its folder of the private HOME (so no run sees what an earlier
// one left, backups included); path_of names it once HOME is set.
template <class PathOf>
std::filesystem::path put_input_file(PathOf path_of, const std::uint8_t* data, std::size_t size) {
  const std::string& home = quiet_private_home();
  std::filesystem::path path = path_of();
  if (!path.string().starts_with(home + "/")) broken("the input file is inside the fuzz HOME");
  std::error_code ec;
  std::filesystem::remove_all(path.parent_path(), ec);
  std::filesystem::create_directories(path.parent_path(), ec);
  if (!write_file_atomic(path, text_of(data, size))) broken("the fuzz HOME takes the file");
  return path;
}

// A parsed value reads back the same from its own text, and never deeper than the limit.
inline void check_text_round_trip(const json& value) {
  auto again = parse_json(to_compact_text(value));
  check(again && *again == value, "compact text of a parsed value parses back to it");
  auto pretty = parse_json(to_pretty_text(value));
  check(pretty && *pretty == value, "pretty text of a parsed value parses back to it");
}

}  // namespace brontal::fuzz
