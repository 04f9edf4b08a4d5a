/*
 * Turns the text of a release manifest into a Manifest and picks this build's package from it.
 * parse_manifest checks the version, the optional texts and that `platforms` is an object. A
 * platform's own entry is checked only when choose_package reaches it, so a malformed entry for
 * another system does not block the update. The order of the keys is the order of preference.
 */
#include "shell/updater/manifest.hpp"

namespace brontal::shell::updater {

namespace {

// The interface tells an unusable manifest from other failures by this phrase.
std::string invalid_manifest(std::string_view reason) {
  return "Could not fetch a valid release JSON from the remote: " + std::string(reason);
}

// The outer Result reports a wrong type, the inner optional a missing value; a key set to null
// counts as missing.
Result<std::optional<std::string>> optional_string(const json& root, std::string_view key) {
  const json* v = find_member(root, key);
  if (!v || v->is_null()) return std::optional<std::string>();
  if (!v->is_string()) return fail(invalid_manifest(invalid_type(*v, "a string") + " in `" + std::string(key) + "`"));
  return std::optional<std::string>(v->get<std::string>());
}

}  // namespace

Result<Manifest> parse_manifest(std::string_view text) {
  auto parsed = parse_json(text);
  if (!parsed) return fail(invalid_manifest("the reply is not JSON"));
  if (!parsed->is_object()) return fail(invalid_manifest("the reply is not a JSON object"));
  const json& root = *parsed;
  Manifest m;
  const json* version = find_member(root, "version");
  // `name` stands in for a missing or null version, not for one of the wrong type: version null
  // with name "1.2.0" yields 1.2.0, while version 5 with the same name fails.
  if (!version || version->is_null()) version = find_member(root, "name");
  if (!version || version->is_null()) return fail(invalid_manifest(missing_field("version")));
  if (!version->is_string()) return fail(invalid_manifest(invalid_type(*version, "a version string")));
  m.version = version->get<std::string>();
  auto semver = parse_semver(m.version);
  if (!semver) return fail(invalid_manifest("`" + m.version + "` is not a semantic version"));
  m.semver = std::move(*semver);
  auto notes = optional_string(root, "notes");
  if (!notes) return fail(notes.error());
  m.notes = std::move(*notes);
  auto date = optional_string(root, "pub_date");
  if (!date) return fail(date.error());
  m.pub_date = std::move(*date);
  const json* platforms = find_member(root, "platforms");
  if (!platforms) return fail(invalid_manifest(missing_field("platforms")));
  if (!platforms->is_object()) return fail(invalid_manifest(invalid_type(*platforms, "a map of platforms")));
  // Copied, because `root` refers into `parsed`, which ends with this function.
  m.platforms = *platforms;
  return m;
}

std::vector<std::string> platform_keys(std::string_view os, std::string_view arch, std::string_view installer) {
  std::string base = std::string(os) + "-" + std::string(arch);
  std::vector<std::string> keys;
  // The longer key must go in first, since choose_package stops at the first match. An empty
  // installer leaves just the base key.
  if (!installer.empty()) keys.push_back(base + "-" + std::string(installer));
  keys.push_back(base);
  return keys;
}

// The names are fixed at compile time, so a 32-bit x86 build asks for i686 even on a 64-bit
// machine.
std::vector<std::string> this_platform_keys() {
#if defined(__linux__)
  constexpr std::string_view os = "linux";
#else
#error "the updater knows no package form for this operating system"
#endif
#if defined(__x86_64__)
  constexpr std::string_view arch = "x86_64";
#elif defined(__aarch64__)
  constexpr std::string_view arch = "aarch64";
#elif defined(__i386__)
  constexpr std::string_view arch = "i686";
#elif defined(__arm__)
  constexpr std::string_view arch = "armv7";
#else
#error "the updater knows no platform name for this processor"
#endif
  // The package is a gzip tar of the program folder.
  return platform_keys(os, arch, "tar");
}

Result<PlatformPackage> choose_package(const Manifest& manifest, const std::vector<std::string>& keys) {
  for (const auto& key : keys) {
    const json* entry = find_member(manifest.platforms, key);
    if (!entry) continue;
    // The first key present decides: if its entry is malformed the choice fails, and the less
    // specific key is not tried.
    if (!entry->is_object()) return fail(invalid_manifest("the platform `" + key + "` is " + describe_unexpected(*entry)));
    const json* url = find_member(*entry, "url");
    const json* signature = find_member(*entry, "signature");
    if (!url || !url->is_string()) return fail(invalid_manifest("the platform `" + key + "` has no `url` text"));
    if (!signature || !signature->is_string())
      return fail(invalid_manifest("the platform `" + key + "` has no `signature` text"));
    return PlatformPackage{url->get<std::string>(), signature->get<std::string>()};
  }
  std::string tried;
  // The first key gets no comma because `tried` is still empty then.
  for (const auto& key : keys) tried += (tried.empty() ? "`" : ", `") + key + "`";
  return fail("None of the fallback platforms " + tried + " were found in the response `platforms` object");
}

}  // namespace brontal::shell::updater
