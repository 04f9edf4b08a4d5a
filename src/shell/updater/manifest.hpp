#pragma once
// The update manifest the endpoint serves, and the choice of this machine's package in it.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.hpp"
#include "common/result.hpp"
#include "shell/updater/version.hpp"

namespace brontal::shell::updater {

struct PlatformPackage {
  std::string url;
  std::string signature;  // base64 of the package's ".minisig" file
};

struct Manifest {
  std::string version;  // as written (`version`, else `name`)
  SemVer semver;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  json platforms = json::object();  // key -> {url, signature}; read only for the key chosen
};

// The reasons are short texts; the caller puts them in context.
Result<Manifest> parse_manifest(std::string_view text);

// The keys this build looks for, most specific first: "<os>-<arch>-<installer>", "<os>-<arch>".
std::vector<std::string> platform_keys(std::string_view os, std::string_view arch, std::string_view installer);
// The keys of the machine the program runs on ("linux-x86_64-tar", "linux-x86_64" and the like).
std::vector<std::string> this_platform_keys();

// The package of the first key the manifest lists; the error names every key tried.
Result<PlatformPackage> choose_package(const Manifest& manifest, const std::vector<std::string>& keys);

}  // namespace brontal::shell::updater
