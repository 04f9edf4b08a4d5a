/*
 * Works out where the program's data, configuration and resources lie, without creating anything.
 * The data paths build on the home directory, taken from HOME first and the user database second,
 * while resources are found from the running executable. The replaceable lookup is the only shared
 * state and is guarded by a mutex.
 */
#include "core/paths.hpp"

#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include <pwd.h>
#include <unistd.h>

namespace brontal::core {

namespace {
std::mutex g_lookup_mutex;
UserHomeLookup g_lookup;

std::optional<std::filesystem::path> system_user_home() {
  std::vector<char> buf(16384);
  passwd pw{};
  passwd* result = nullptr;
  // The call can return 0 and still find no user, so `result` is checked too. An entry too long
  // for the buffer also counts as no home.
  if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &result) == 0 && result && result->pw_dir &&
      *result->pw_dir)
    return std::filesystem::path(result->pw_dir);
  return std::nullopt;
}
}  // namespace

void set_user_home_lookup(UserHomeLookup lookup) {
  std::lock_guard lk(g_lookup_mutex);
  g_lookup = std::move(lookup);
}

std::optional<std::filesystem::path> user_database_home() {
  UserHomeLookup lookup;
  {
    std::lock_guard lk(g_lookup_mutex);
    // The copy lets the lookup run without the lock, so it may itself call set_user_home_lookup.
    lookup = g_lookup;
  }
  auto home = lookup ? lookup() : system_user_home();
  if (home && home->empty()) return std::nullopt;
  return home;
}

std::optional<std::filesystem::path> home_dir() {
  if (const char* h = std::getenv("HOME"); h && *h) return std::filesystem::path(h);
  return user_database_home();
}

std::filesystem::path product_data_dir() {
  auto base = home_dir().value_or(std::filesystem::path("."));
  return base / (std::string(".") + kProjectWord);
}

std::filesystem::path product_config_path() {
  return product_data_dir() / (std::string(kProjectWord) + ".json");
}

std::filesystem::path resource_dir() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || exe.empty()) return std::filesystem::path("Resources");
  auto bin_dir = exe.parent_path();
  // An executable directly under the root has no folder above to step to: "/app" gives
  // "/Resources", while "/opt/x/bin/app" gives "/opt/x/Resources".
  if (!bin_dir.has_parent_path() || bin_dir == bin_dir.root_path()) return bin_dir / "Resources";
  return bin_dir.parent_path() / "Resources";
}

}  // namespace brontal::core
