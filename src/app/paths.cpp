/*
 * Finds the home directory and builds the product's paths below it; a home of /home/u gives
 * /home/u/.brontal/brontal.json.
 */
#include "app/paths.hpp"

#include <cstdlib>
#include <string>
#include <vector>

#include <pwd.h>
#include <unistd.h>

namespace brontal::app {

std::optional<std::filesystem::path> home_dir() {
  if (const char* h = std::getenv("HOME"); h && *h) return std::filesystem::path(h);
  std::vector<char> buf(16384);
  passwd pw{};
  passwd* result = nullptr;
  // The lookup can return 0 with a null result when the user has no entry; pw_dir points into buf,
  // so the path copies it out.
  if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &result) == 0 && result && result->pw_dir &&
      *result->pw_dir)
    return std::filesystem::path(result->pw_dir);
  return std::nullopt;
}

std::filesystem::path product_data_dir() {
  auto base = home_dir().value_or(std::filesystem::path("."));
  return base / (std::string(".") + kProjectWord);
}

std::filesystem::path product_config_path() {
  return product_data_dir() / (std::string(kProjectWord) + ".json");
}

}  // namespace brontal::app
