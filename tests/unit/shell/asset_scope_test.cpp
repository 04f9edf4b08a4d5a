#include "shell/asset_scope.hpp"

#include <fstream>

#include <gtest/gtest.h>

#include "shell/app_config.hpp"
#include "support/temp_home.hpp"

namespace brontal::shell {
namespace {

namespace fs = std::filesystem;

class AssetScopeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = home_.path() / "root";
    base_ = root_ / "base";
    fs::create_directories(base_ / "pics" / "deep");
    fs::create_directories(base_ / ".hidden");
    fs::create_directories(root_ / "outside");
    touch(base_ / "pics" / "deep" / "a.png");
    touch(base_ / ".hidden" / "secret.json");
    touch(base_ / ".dotfile");
    touch(root_ / "outside" / "secret.txt");
    // Three links that look alike from the base but differ in their targets: one outside the base,
    // one to an ordinary file below it, and one into a dot directory.
    fs::create_symlink(root_ / "outside" / "secret.txt", base_ / "link-out.txt");
    fs::create_symlink(base_ / "pics" / "deep" / "a.png", base_ / "link-in.png");
    fs::create_symlink(base_ / ".hidden" / "secret.json", base_ / "link-hidden.json");
  }
  static void touch(const fs::path& p) { std::ofstream(p) << "x"; }

  test::TempHome home_;
  fs::path root_, base_;
};

TEST_F(AssetScopeTest, ResolvesCanonicalPathsBelowABase) {
  AssetScope scope({base_});
  // The real location decides, not the spelling. "pics/../pics" and link-in.png are served, while
  // a link is refused if its target lies outside or below a dot directory. A missing file, the
  // base itself and a relative path are refused too.
  struct Case {
    fs::path path;
    bool allowed;
  } cases[] = {
      {base_ / "pics" / "deep" / "a.png", true},
      {base_ / "pics" / ".." / "pics" / "deep" / "a.png", true},
      {base_ / "link-in.png", true},
      {base_ / ".hidden" / "secret.json", false},
      {base_ / ".dotfile", false},
      {base_ / "link-hidden.json", false},
      {base_ / "link-out.txt", false},
      {base_ / ".." / "outside" / "secret.txt", false},
      {root_ / "outside" / "secret.txt", false},
      {base_ / "missing.png", false},
      {base_, false},
      {"relative/a.png", false},
  };
  for (const auto& c : cases) EXPECT_EQ(scope.resolve(c.path).has_value(), c.allowed) << c.path;
  // The caller gets the link's target, so what it opens is the path that was checked.
  EXPECT_EQ(*scope.resolve(base_ / "link-in.png"), fs::canonical(base_ / "pics" / "deep" / "a.png"));
}

TEST_F(AssetScopeTest, ABaseInsideADotDirectoryStillServesItsFiles) {
  // $CACHE is ~/.cache: the dot rule looks only below the base.
  fs::create_directories(base_ / ".cache" / "thumbs");
  touch(base_ / ".cache" / "thumbs" / "t.png");
  // Under base_ alone the thumbnail would be refused for its ".cache" part. It is served because
  // one matching base is enough, and the second base already contains that part.
  AssetScope scope({base_, base_ / ".cache"});
  EXPECT_TRUE(scope.resolve(base_ / ".cache" / "thumbs" / "t.png"));
  EXPECT_FALSE(scope.resolve(base_ / ".hidden" / "secret.json"));
}

TEST_F(AssetScopeTest, ThePatternsCoverHomeButNotTheProductDataDirectory) {
  fs::create_directories(home_.path() / ".brontal");
  touch(home_.path() / ".brontal" / "brontal.json");
  touch(home_.path() / "photo.jpg");
  auto ctx = build_application_context();
  auto scope = AssetScope::from_patterns(ctx.asset_scope, ctx.identifier);
  EXPECT_TRUE(scope.resolve(home_.path() / "photo.jpg"));
  EXPECT_FALSE(scope.resolve(home_.path() / ".brontal" / "brontal.json"));
  EXPECT_FALSE(scope.resolve("/etc/hostname"));
}

TEST(ScopePatternTest, BasesFollowTheEnvironment) {
  test::TempHome home;
  ::setenv("XDG_DATA_HOME", "/data", 1);
  ::setenv("XDG_CACHE_HOME", "relative/cache", 1);  // not absolute: ignored
  EXPECT_EQ(scope_pattern_base("$HOME/**", "id"), home.path());
  EXPECT_EQ(scope_pattern_base("$LOCALDATA/**", "id"), fs::path("/data"));
  // The APP variants append the identifier to the matching plain directory, and APPLOG adds "logs"
  // after it.
  EXPECT_EQ(scope_pattern_base("$APPDATA/**", "id"), fs::path("/data/id"));
  EXPECT_EQ(scope_pattern_base("$APPLOG/**", "id"), fs::path("/data/id/logs"));
  // The relative XDG_CACHE_HOME set above is skipped, so the default below the home directory
  // applies.
  EXPECT_EQ(scope_pattern_base("$CACHE/**", "id"), home.path() / ".cache");
  EXPECT_EQ(scope_pattern_base("$APPCACHE/**", "id"), home.path() / ".cache" / "id");
  EXPECT_FALSE(scope_pattern_base("$NOPE/**", "id"));
  fs::create_directories(home.path() / ".config");
  // User directories come from this file: "$HOME" is expanded and absolute paths are taken as they
  // are. VIDEO has no entry, so it gets no base.
  std::ofstream(home.path() / ".config" / "user-dirs.dirs")
      << "XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\nXDG_MUSIC_DIR=\"/srv/music\"\n";
  EXPECT_EQ(scope_pattern_base("$DOWNLOAD/**", "id"), home.path() / "Downloads");
  EXPECT_EQ(scope_pattern_base("$AUDIO/**", "id"), fs::path("/srv/music"));
  EXPECT_FALSE(scope_pattern_base("$VIDEO/**", "id"));
  ::unsetenv("XDG_DATA_HOME");
  ::unsetenv("XDG_CACHE_HOME");
}

TEST(PercentDecodeTest, DecodesAndRefusesMalformedInput) {
  // The last three escapes are the UTF-8 bytes of a single character, so decoding works byte by
  // byte.
  EXPECT_EQ(*percent_decode("%2Fhome%2Fa%20b%E4%BD%A0.png"), "/home/a b\xe4\xbd\xa0.png");
  EXPECT_EQ(*percent_decode("plain"), "plain");
  // Cut-off escapes, digits that are not hexadecimal and an encoded NUL are each refused as a
  // whole, with no partial result.
  for (const char* bad : {"%", "%2", "%zz", "a%00b"}) EXPECT_FALSE(percent_decode(bad)) << bad;
}

TEST(ByteRangeTest, ParsesTheFirstRange) {
  using K = ByteRange::Kind;
  // All rows use a size of 100, so the last valid offset is 99. "bytes=-10" means the final ten
  // bytes, 90 to 99, and an end beyond the file is clamped. A start at 100 or a suffix of 0 is
  // unsatisfiable, while a reversed or malformed range is ignored and the whole file applies.
  struct Case {
    const char* header;
    K kind;
    std::uint64_t first, last;
  } cases[] = {
      {"bytes=0-9", K::Partial, 0, 9},     {"bytes=10-", K::Partial, 10, 99},
      {"bytes=-10", K::Partial, 90, 99},   {"bytes=-500", K::Partial, 0, 99},
      {"bytes=50-1000", K::Partial, 50, 99}, {"bytes=5-9, 20-30", K::Partial, 5, 9},
      {"bytes=100-", K::Unsatisfiable, 0, 0}, {"bytes=-0", K::Unsatisfiable, 0, 0},
      {"bytes=9-5", K::Whole, 0, 0},       {"items=0-1", K::Whole, 0, 0},
      {"bytes=a-b", K::Whole, 0, 0},       {"", K::Whole, 0, 0},
  };
  for (const auto& c : cases) {
    auto r = parse_byte_range(c.header, 100);
    EXPECT_EQ(r.kind, c.kind) << c.header;
    // The offsets have no meaning for the other kinds, so they are not compared.
    if (c.kind == K::Partial) {
      EXPECT_EQ(r.first, c.first) << c.header;
      EXPECT_EQ(r.last, c.last) << c.header;
    }
  }
}

}  // namespace
}  // namespace brontal::shell
