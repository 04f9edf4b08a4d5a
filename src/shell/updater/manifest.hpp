#pragma once
// The update manifest the endpoint serves, and the choice of this machine's package in it.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.hpp"
#include "common/record.hpp"
#include "common/result.hpp"
#include "shell/updater/version.hpp"

namespace brontal::shell::updater {

struct PlatformPackage {
  std::string url;
  std::string signature;  // base64 of the package's ".minisig" file

  static constexpr auto fields = record::table("PlatformPackage", record::field("url", &PlatformPackage::url),
                                               record::field("signature", &PlatformPackage::signature));
};

struct Manifest {
  std::string version;  // as written (`version`, else `name`)
  SemVer semver;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  json platforms = json::object();  // key -> {url, signature}; read only for the key chosen
};

// A key named twice anywhere is refused: two readers could each take another of them.
Result<Manifest> parse_manifest(std::string_view text);

// The keys this build looks for, most specific first: "<os>-<arch>-<installer>", "<os>-<arch>".
std::vector<std::string> platform_keys(std::string_view os, std::string_view arch, std::string_view installer);
// The keys of the machine the program runs on ("linux-x86_64-tar", "linux-x86_64" and the like).
std::vector<std::string> this_platform_keys();

// The package of the first key the manifest lists; the error names every key tried.
Result<PlatformPackage> choose_package(const Manifest& manifest, const std::vector<std::string>& keys);

// The file name an address ends in: its last path segment, percent-decoded.
std::string package_file_name(std::string_view url);

// A package's signed trusted comment, "version:<version> file:<file name>" as the packager
// writes it, must name the version the manifest offers and the file its address names.
Result<void> check_trusted_comment(std::string_view comment, std::string_view version, std::string_view url);

}  // namespace brontal::shell::updater
