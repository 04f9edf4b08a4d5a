/*
 * Covers the three decisions made about an update offer before its package is used. parse_manifest
 * reads the remote's JSON, choose_package takes the entry for the first platform key that is
 * present, and check_trusted_comment holds the signed comment against the offered version and the
 * file named in the address. Each step is tested by itself on text written here, and failures are
 * recognised by a piece of their message.
 */
#include "shell/updater/manifest.hpp"

#include <gtest/gtest.h>

namespace brontal::shell::updater {
namespace {

TEST(ManifestTest, ReadsTheFieldsItUses) {
  auto m = parse_manifest(R"({"version":"0.2.33","notes":"Faster start","pub_date":"2026-12-01T10:00:00Z",
    "platforms":{"linux-x86_64":{"url":"https://u/p.tar.gz","signature":"c2ln"}},"extra":1})");
  // The unknown key `extra` does not make the manifest fail.
  ASSERT_TRUE(m) << m.error();
  EXPECT_EQ(m->version, "0.2.33");
  EXPECT_EQ(m->semver.patch, 33u);
  EXPECT_EQ(m->notes, "Faster start");
  EXPECT_EQ(m->pub_date, "2026-12-01T10:00:00Z");

  // `name` stands in for a missing `version`. Its text is kept as written, leading "v" included,
  // and still has to read as a semantic version.
  auto by_name = parse_manifest(R"({"name":"v0.3.0","platforms":{}})");
  ASSERT_TRUE(by_name) << by_name.error();
  EXPECT_EQ(by_name->version, "v0.3.0");
  EXPECT_FALSE(by_name->notes);
  EXPECT_FALSE(by_name->pub_date);
  // For the optional fields null means absent. For `version`, which is required, null counts as
  // missing and fails, as the next test shows.
  auto nulls = parse_manifest(R"({"version":"1.0.0","notes":null,"pub_date":null,"platforms":{}})");
  ASSERT_TRUE(nulls) << nulls.error();
  EXPECT_FALSE(nulls->notes);
}

TEST(ManifestTest, AnUnusableManifestSaysSoInTheWordsTheInterfaceLooksFor) {
  struct Case {
    const char* text;
    const char* reason;
  } cases[] = {
      {"<html>404</html>", "not JSON"},
      {"", "not JSON"},
      {"[1]", "not a JSON object"},
      {R"({"platforms":{}})", "missing field `version`"},
      {R"({"version":null,"platforms":{}})", "missing field `version`"},
      {R"({"version":33,"platforms":{}})", "invalid type: integer `33`"},
      {R"({"version":"latest","platforms":{}})", "`latest` is not a semantic version"},
      {R"({"version":"1.0.0","notes":5,"platforms":{}})", "`notes`"},
      {R"({"version":"1.0.0","pub_date":[],"platforms":{}})", "`pub_date`"},
      {R"({"version":"1.0.0"})", "missing field `platforms`"},
      {R"({"version":"1.0.0","platforms":[]})", "invalid type: sequence"},
      // Two readers could take different ones of a key named twice.
      {R"({"version":"0.0.1","platforms":{},"version":"9.9.9"})", "duplicate field `version`"},
      {R"({"version":"1.0.0","platforms":{"linux-x86_64":{"url":"a","signature":"s","url":"b"}}})",
       "duplicate field `url`"},
  };
  // Every cause comes after the same opening sentence, so a caller can recognise the whole class
  // of failures by that sentence alone. The last row shows that a repeated key is found inside
  // nested objects too.
  for (const auto& c : cases) {
    auto m = parse_manifest(c.text);
    ASSERT_FALSE(m) << c.text;
    EXPECT_TRUE(m.error().starts_with("Could not fetch a valid release JSON from the remote: ")) << m.error();
    EXPECT_NE(m.error().find(c.reason), std::string::npos) << m.error();
  }
}

TEST(ManifestTest, PicksTheMostSpecificPlatformKey) {
  // A third part adds a longer key in front of the plain one, and an empty third part adds
  // nothing, not even a trailing dash.
  EXPECT_EQ(platform_keys("linux", "x86_64", "tar"), (std::vector<std::string>{"linux-x86_64-tar", "linux-x86_64"}));
  EXPECT_EQ(platform_keys("linux", "aarch64", ""), (std::vector<std::string>{"linux-aarch64"}));
  auto here = this_platform_keys();
  ASSERT_EQ(here.size(), 2u);
  // The specific key is the plain key, a dash and a suffix. The order matters because
  // choose_package takes the first key that it finds.
  EXPECT_TRUE(here[0].starts_with(here[1] + "-"));
#if defined(__x86_64__)
  EXPECT_EQ(here[1], "linux-x86_64");
#endif

  auto keys = platform_keys("linux", "x86_64", "tar");
  struct Case {
    const char* platforms;
    const char* url;  // nullptr: fails
    const char* error;
  } cases[] = {
      {R"({"linux-x86_64":{"url":"plain","signature":"s"},"linux-x86_64-tar":{"url":"tar","signature":"s"}})", "tar", ""},
      {R"({"linux-x86_64":{"url":"plain","signature":"s"},"darwin-aarch64":{"url":"mac","signature":"s"}})", "plain", ""},
      {R"({"linux-x86_64":{"url":"plain","signature":"s"},"windows-x86_64":5})", "plain", ""},
      {R"({"darwin-aarch64":{"url":"mac","signature":"s"}})", nullptr,
       "None of the fallback platforms `linux-x86_64-tar`, `linux-x86_64` were found in the response `platforms` object"},
      {R"({})", nullptr, "were found in the response `platforms` object"},
      {R"({"linux-x86_64":{"signature":"s"}})", nullptr, "Could not fetch a valid release JSON from the remote"},
      {R"({"linux-x86_64":{"url":"u","signature":7}})", nullptr, "has no `signature` text"},
      {R"({"linux-x86_64":"u"})", nullptr, "Could not fetch a valid release JSON from the remote"},
  };
  // The order of `keys` decides, not the order in the JSON: in the first row "linux-x86_64-tar"
  // wins although the plain entry is written before it. Entries for other platforms are not
  // judged, so `"windows-x86_64":5` does no harm, while the same kind of mistake in the chosen
  // entry fails.
  for (const auto& c : cases) {
    Manifest m;
    // Filled in directly and not through parse_manifest, so choose_package has to cope with
    // entries of any JSON type.
    m.platforms = json::parse(c.platforms);
    auto p = choose_package(m, keys);
    if (c.url) {
      ASSERT_TRUE(p) << c.platforms << ": " << p.error();
      EXPECT_EQ(p->url, c.url);
      EXPECT_EQ(p->signature, "s");
    } else {
      ASSERT_FALSE(p) << c.platforms;
      EXPECT_NE(p.error().find(c.error), std::string::npos) << p.error();
    }
  }
}

TEST(ManifestTest, TheSignedCommentMustNameTheOfferedVersionAndFile) {
  // The signed file name is compared with the last part of the path only: the folders and "?x=1"
  // do not count.
  const std::string url = "https://u/assets/update/brontal-0.2.33-linux-x86_64.tar.gz?x=1";
  struct Case {
    const char* comment;
    const char* error;  // nullptr: accepted
  } cases[] = {
      {"version:0.2.33 file:brontal-0.2.33-linux-x86_64.tar.gz", nullptr},
      {"file:brontal-0.2.33-linux-x86_64.tar.gz\tversion:0.2.33 hashed", nullptr},
      // An older package signed with the same key, offered as the new version.
      {"version:0.0.1 file:brontal-0.0.1-linux-x86_64.tar.gz", "signed for version `0.0.1`, not for the offered `0.2.33`"},
      {"version:0.2.33 file:brontal-0.2.32-linux-x86_64.tar.gz", "signed for the file `brontal-0.2.32-linux-x86_64.tar.gz`"},
      {"version:0.2.33", "does not name the version and the file"},
      // minisign's own comment, as a package signed without the packager has.
      {"timestamp:1767000000\tfile:brontal-0.2.33-linux-x86_64.tar.gz\thashed", "does not name the version"},
      {"", "does not name the version"},
      {"version:0.2.33 version:0.2.33 file:brontal-0.2.33-linux-x86_64.tar.gz", "names `version` twice"},
      {"version:0.2.33x file:brontal-0.2.33-linux-x86_64.tar.gz", "signed for version `0.2.33x`"},
  };
  // Fields are split at spaces or tabs, `version` and `file` may come in either order, and a word
  // such as "hashed" is passed over. Values are compared whole, so "0.2.33x" does not pass for
  // "0.2.33".
  for (const auto& c : cases) {
    auto r = check_trusted_comment(c.comment, "0.2.33", url);
    if (!c.error) {
      EXPECT_TRUE(r) << c.comment << ": " << r.error();
    } else {
      ASSERT_FALSE(r) << c.comment;
      EXPECT_NE(r.error().find(c.error), std::string::npos) << r.error();
    }
  }
  // The fragment is cut off and %20 becomes a space, so the result is the name as it would stand
  // on disk.
  EXPECT_EQ(package_file_name("http://127.0.0.1:8/pkg/a%20b.tar.gz#top"), "a b.tar.gz");
  // No path, or a path that ends in a slash, gives an empty name.
  EXPECT_EQ(package_file_name("http://host"), "");
  EXPECT_EQ(package_file_name("https://host/x/"), "");
  // "%2" lacks its second hex digit, so it stays as written and is not an error.
  EXPECT_EQ(package_file_name("https://host/x%2"), "x%2");
}

}  // namespace
}  // namespace brontal::shell::updater
