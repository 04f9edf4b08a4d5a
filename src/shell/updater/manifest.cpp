/*
 * Reads the release manifest, picks the package for this platform and ties a signature's comment
 * to the offered release. parse_manifest leaves the platform entries as JSON, and choose_package
 * reads only the first one that matches a key, so a malformed entry for another platform does not
 * matter. check_trusted_comment compares the version and the file name, which package_file_name
 * takes from the URL, as exact text.
 */
#include "shell/updater/manifest.hpp"

#include "shell/asset_scope.hpp"

namespace brontal::shell::updater {

namespace {

// The interface tells an unusable manifest from other failures by this phrase.
std::string invalid_manifest(std::string_view reason) {
  return "Could not fetch a valid release JSON from the remote: " + std::string(reason);
}

// The manifest as the endpoint serves it; `name` stands in for a missing `version`.
struct ManifestFields {
  std::optional<std::string> version;
  std::optional<std::string> name;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  json platforms;

  static constexpr auto fields = record::table(
      "ManifestFields", record::field("version", &ManifestFields::version), record::field("name", &ManifestFields::name),
      record::field("notes", &ManifestFields::notes), record::field("pub_date", &ManifestFields::pub_date),
      record::field("platforms", &ManifestFields::platforms));
};

std::string field_error(const record::FieldError& e) {
  if (e.missing) return missing_field(e.key);
  return e.message + " in `" + std::string(e.key) + "`";
}

}  // namespace

Result<Manifest> parse_manifest(std::string_view text) {
  auto parsed = parse_json_no_duplicates(text);
  if (!parsed) {
    // Told apart by the start of the parser's message, so the two wordings must stay in step;
    // other parse errors are reduced to one phrase.
    if (parsed.error().starts_with("duplicate field")) return fail(invalid_manifest(parsed.error()));
    return fail(invalid_manifest("the reply is not JSON"));
  }
  if (!parsed->is_object()) return fail(invalid_manifest("the reply is not a JSON object"));
  auto read = record::read_named<ManifestFields>(*parsed);
  if (!read) return fail(invalid_manifest(field_error(read.error())));
  Manifest m;
  // `name` counts only when `version` is absent. A version that is present but not semantic fails
  // below and is not replaced by the name.
  auto version = read->version ? read->version : read->name;
  if (!version) return fail(invalid_manifest(missing_field("version")));
  m.version = std::move(*version);
  auto semver = parse_semver(m.version);
  if (!semver) return fail(invalid_manifest("`" + m.version + "` is not a semantic version"));
  m.semver = std::move(*semver);
  m.notes = std::move(read->notes);
  m.pub_date = std::move(read->pub_date);
  if (!read->platforms.is_object())
    return fail(invalid_manifest(invalid_type(read->platforms, "a map of platforms")));
  m.platforms = std::move(read->platforms);
  return m;
}

// The most specific key comes first, as choose_package takes the first match: linux, x86_64 and
// tar give linux-x86_64-tar, then linux-x86_64. An empty installer leaves only the second.
std::vector<std::string> platform_keys(std::string_view os, std::string_view arch, std::string_view installer) {
  std::string base = std::string(os) + "-" + std::string(arch);
  std::vector<std::string> keys;
  if (!installer.empty()) keys.push_back(base + "-" + std::string(installer));
  keys.push_back(base);
  return keys;
}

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
    // An entry that is present but malformed ends the search with an error; the next key is not
    // tried.
    if (!entry->is_object()) return fail(invalid_manifest("the platform `" + key + "` is " + describe_unexpected(*entry)));
    auto package = record::read_named<PlatformPackage>(*entry);
    if (!package)
      return fail(invalid_manifest("the platform `" + key + "` has no `" + std::string(package.error().key) + "` text"));
    return std::move(*package);
  }
  std::string tried;
  for (const auto& key : keys) tried += (tried.empty() ? "`" : ", `") + key + "`";
  return fail("None of the fallback platforms " + tried + " were found in the response `platforms` object");
}

std::string package_file_name(std::string_view url) {
  // Query and fragment go first, since they may hold slashes of their own.
  // "/dl/app%2B1.tar.gz?x=/y" is cut to "/dl/app%2B1.tar.gz", its last segment is
  // "app%2B1.tar.gz", and that decodes to "app+1.tar.gz".
  url = url.substr(0, url.find_first_of("?#"));
  if (auto scheme = url.find("://"); scheme != std::string_view::npos) {
    url.remove_prefix(scheme + 3);
    auto path = url.find('/');
    // An address with no path gives an empty name, so the host is not taken for a file.
    url = path == std::string_view::npos ? std::string_view{} : url.substr(path);
  }
  // Without a slash rfind gives npos, and npos + 1 wraps to 0, which makes the whole text the
  // segment.
  auto segment = url.substr(url.rfind('/') + 1);
  // A malformed escape is compared as it stands.
  auto decoded = percent_decode(segment);
  return decoded ? std::move(*decoded) : std::string(segment);
}

Result<void> check_trusted_comment(std::string_view comment, std::string_view version, std::string_view url) {
  std::optional<std::string_view> signed_version, signed_file;
  std::string_view rest = comment;
  while (!rest.empty()) {
    auto start = rest.find_first_not_of(" \t");
    if (start == std::string_view::npos) break;
    rest.remove_prefix(start);
    // Tokens end at a blank or tab, and those with neither prefix are passed over.
    auto token = rest.substr(0, rest.find_first_of(" \t"));
    rest.remove_prefix(token.size());
    for (auto [prefix, slot] : {std::pair{std::string_view("version:"), &signed_version},
                                std::pair{std::string_view("file:"), &signed_file}}) {
      if (!token.starts_with(prefix)) continue;
      // A second value is refused rather than replacing the first, so a comment cannot name two
      // versions or files. An empty value, as in "version:", still counts as named.
      if (*slot) return fail("its trusted comment names `" + std::string(prefix.substr(0, prefix.size() - 1)) + "` twice");
      *slot = token.substr(prefix.size());
    }
  }
  auto shown = [](std::string_view text) { return std::string(text.substr(0, 200)); };
  if (!signed_version || !signed_file)
    return fail("its trusted comment `" + shown(comment) + "` does not name the version and the file it was signed for");
  // Compared as text, not as semantic versions: "v1.2.0" does not match "1.2.0".
  if (*signed_version != version)
    return fail("it was signed for version `" + shown(*signed_version) + "`, not for the offered `" + std::string(version) + "`");
  auto file = package_file_name(url);
  if (*signed_file != file)
    return fail("it was signed for the file `" + shown(*signed_file) + "`, not for `" + shown(file) + "`");
  return {};
}

}  // namespace brontal::shell::updater
