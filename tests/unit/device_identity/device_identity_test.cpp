/*
 * Covers the device identity from its parts up to the file: base64url text, the payload strings to
 * be signed, Ed25519 signatures, and loading or creating the stored key. The file tests run in a
 * temporary home and usually create an identity first, then alter the file and load again. Their
 * outcomes fall into four groups: loaded as it is, repaired from the seed, set aside and replaced,
 * or refused with an error that leaves the disk alone.
 */
#include "device_identity/device_identity.hpp"

#include <gtest/gtest.h>
#include <sodium.h>
#include <sys/stat.h>

#include "common/fs.hpp"
#include "support/log_capture.hpp"
#include "support/temp_home.hpp"

namespace brontal::device_identity {
namespace {

std::vector<std::uint8_t> bytes_of(std::string_view s) { return {s.begin(), s.end()}; }

// The mask drops the file type bits, so the result compares directly with a value such as 0600.
mode_t mode_of(const fs::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_mode & 0777;
}

json read_json(const fs::path& p) { return json::parse(*read_file(p)); }

// Takes the document by value, so the caller's copy stays intact for the next case.
std::string with(json j, const char* key, json value) {
  j[key] = std::move(value);
  return j.dump();
}

TEST(Base64Url, EncodesWithoutPaddingAndDecodesOnlyCanonicalText) {
  // Four bytes are 32 bits and need six characters, which hold 36. The four spare bits must be
  // zero: `Q` ends in zeros, while the `R` refused below sets the lowest one.
  EXPECT_EQ(base64url_encode(std::vector<std::uint8_t>{0xfb, 0xff, 0xfe, 0x01}), "-__-AQ");
  EXPECT_EQ(base64url_decode("-__-AQ"), (std::vector<std::uint8_t>{0xfb, 0xff, 0xfe, 0x01}));
  struct Case {
    const char* text;
    const char* why;
  } rejected[] = {{"-__-AQ==", "padding"}, {"-__-AR", "non-zero bits after the last byte"},
                  {"ab+/", "standard alphabet"}, {"a", "impossible length"}, {"ab cd", "white space"}};
  for (const auto& c : rejected) EXPECT_FALSE(base64url_decode(c.text)) << c.why;
}

TEST(DevicePayload, FieldsAreJoinedAsGiven) {
  std::vector<std::string> scopes = {"operator.write", "operator.admin"};
  EXPECT_EQ(build_device_auth_payload("dev", "openclaw-macos", "ui", "operator", scopes, 1700000000123, "tok", "n1"),
            "v2|dev|openclaw-macos|ui|operator|operator.write,operator.admin|1700000000123|tok|n1");
  // An absent token leaves its place empty between two bars, so the fields after it do not shift.
  // An empty scope list does the same.
  EXPECT_EQ(build_device_auth_payload("dev", "c", "m", "r", scopes, 5, std::nullopt, "n"),
            "v2|dev|c|m|r|operator.write,operator.admin|5||n");
  EXPECT_EQ(build_device_auth_payload("dev", "c", "m", "r", {}, 5, "t", "n"), "v2|dev|c|m|r||5|t|n");
  // The v3 form adds two fields at the end, trimmed and in lower case: `  MacOS ` becomes `macos`.
  EXPECT_EQ(build_device_auth_payload_v3("d", "node-host", "node", "node", {}, 7, std::nullopt, "n", "  MacOS ", "Mac"),
            "v3|d|node-host|node|node||7||n|macos|mac");
}

TEST(DeviceSignature, IsDeterministicAndVerifiesUnderThePublicKey) {
  // A fixed seed gives the same key on each run.
  std::array<std::uint8_t, 32> seed{};
  seed.fill(7);
  auto key = SigningKey::from_seed(seed);
  auto sig = sign_device_payload(key, "v2|payload");
  // A signature has 64 bytes, or 512 bits, which takes 86 characters of six bits without padding.
  EXPECT_EQ(sig.size(), 86u);
  EXPECT_EQ(sig, sign_device_payload(key, "v2|payload"));
  auto raw = *base64url_decode(sig);
  // 10 is the byte length of the payload without its final NUL, and libsodium returns 0 when the
  // signature holds.
  EXPECT_EQ(crypto_sign_verify_detached(raw.data(), reinterpret_cast<const unsigned char*>("v2|payload"), 10,
                                        key.public_key.data()),
            0);
  std::array<std::uint8_t, 32> digest{};
  crypto_hash_sha256(digest.data(), key.public_key.data(), 32);
  EXPECT_EQ(fingerprint_public_key(key.public_key).size(), 64u);
  // Only the first digest byte is compared, high half first, which ties the fingerprint to SHA-256
  // of the raw public key and to lower-case hex.
  EXPECT_EQ(fingerprint_public_key(key.public_key).substr(0, 2),
            (std::string{"0123456789abcdef"[digest[0] >> 4], "0123456789abcdef"[digest[0] & 15]}));
}

class IdentityFile : public ::testing::Test {
 protected:
  // Must stay above `path`, whose initialiser uses it: members are set up in the order they are
  // declared.
  test::TempHome home;
  fs::path path = home.path() / "sub" / "dir" / "device.json";
};

TEST_F(IdentityFile, IsCreatedWithOwnerOnlyModeAndMembersInOrder) {
  // Has to exist before the load, or the message about the new identity would be missed.
  test::LogCapture logs;
  auto id = load_or_create_device_identity_from_path(path);
  ASSERT_TRUE(id) << id.error();
  EXPECT_EQ(mode_of(path), 0600u);
  auto text = *read_file(path);
  // `ordered_json` keeps the order found in the file; plain `json` would sort the keys and hide a
  // wrong order.
  auto v = ordered_json::parse(text);
  std::vector<std::string> keys;
  for (auto& [k, _] : v.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"version", "device_id", "public_key", "private_key", "created_at_ms"}));
  EXPECT_EQ(v["version"], 1);
  // 32 bytes are 256 bits, which makes 43 characters without padding.
  EXPECT_EQ(v["public_key"].get<std::string>().size(), 43u);
  EXPECT_EQ(v["private_key"].get<std::string>().size(), 43u);
  EXPECT_EQ(v["device_id"], id->device_id);
  EXPECT_NE(text.back(), '\n');
  EXPECT_TRUE(logs.contains("✅ Generated new device identity: " + id->device_id));

  // The file exists now, so this call must read it and return the same key instead of making
  // another.
  auto again = load_or_create_device_identity_from_path(path);
  EXPECT_EQ(again->device_id, id->device_id);
  EXPECT_EQ(again->private_key, id->private_key);
}

TEST_F(IdentityFile, RepairsIdAndPublicKeyFromTheSeed) {
  auto id = *load_or_create_device_identity_from_path(path);
  auto original = read_json(path);
  std::array<std::uint8_t, 32> other_seed{};
  other_seed.fill(1);
  auto other = SigningKey::from_seed(other_seed);
  std::string upper = id.device_id;
  for (auto& c : upper) c = static_cast<char>(std::toupper(c));

  // The id and the public key can both be derived from the seed, so a wrong one is corrected, not
  // treated as a broken file. Each case spoils one of them and leaves the seed alone.
  struct Case {
    const char* what;
    json device_id, public_key;
  } cases[] = {{"id in capitals", upper, original["public_key"]},
               {"public key of another seed", original["device_id"], base64url_encode(other.public_key)}};
  for (const auto& c : cases) {
    json broken = original;
    broken["device_id"] = c.device_id;
    broken["public_key"] = c.public_key;
    ASSERT_TRUE(write_file_atomic(path, broken.dump()));
    auto loaded = load_or_create_device_identity_from_path(path);
    ASSERT_TRUE(loaded) << c.what;
    EXPECT_EQ(loaded->device_id, id.device_id) << c.what;
    EXPECT_EQ(loaded->public_key, id.public_key) << c.what;
    // The repair must reach the disk too, not just the returned identity.
    auto now = read_json(path);
    EXPECT_EQ(now, original) << c.what;  // created_at_ms and the seed stay
  }
}

TEST_F(IdentityFile, ExtraMemberLoadsWithoutRewrite) {
  auto id = *load_or_create_device_identity_from_path(path);
  auto v = read_json(path);
  v["extra"] = true;
  std::string text = v.dump();
  ASSERT_TRUE(write_file_atomic(path, text));
  auto loaded = load_or_create_device_identity_from_path(path);
  EXPECT_EQ(loaded->device_id, id.device_id);
  // Compares raw text, not parsed values, so even a rewrite with the same content but another
  // layout would fail.
  EXPECT_EQ(*read_file(path), text);
}

TEST_F(IdentityFile, InvalidContentIsKeptAsideAndReplaced) {
  auto id = *load_or_create_device_identity_from_path(path);
  auto good = read_json(path);
  std::string padded = good["private_key"].get<std::string>() + "=";
  // Twice the length of a seed: correct base64url, but the wrong size for this member.
  std::vector<std::uint8_t> sixty_four(64, 3);
  // In contrast to a wrong id or public key, these faults are not repaired. 256 is one past the
  // largest value a single byte can hold.
  struct Case {
    const char* what;
    std::string text;
  } cases[] = {
      {"not JSON", "{"},
      {"version 2", with(good, "version", 2)},
      {"padded key", with(good, "private_key", padded)},
      {"64-byte key", with(good, "private_key", base64url_encode(sixty_four))},
      {"missing member", [&] { json j = good; j.erase("created_at_ms"); return j.dump(); }()},
      {"duplicate member", R"({"version":1,"version":1})"},
      {"version out of range", with(good, "version", 256)},
  };
  for (const auto& c : cases) {
    // Clears copies set aside by earlier cases, so that the count below speaks of this case alone.
    for (auto& e : fs::directory_iterator(path.parent_path()))
      if (e.path() != path) fs::remove(e.path());
    ASSERT_TRUE(write_file_atomic(path, c.text));
    auto loaded = load_or_create_device_identity_from_path(path);
    ASSERT_TRUE(loaded) << c.what;
    // A different id proves that a new key was made and the old seed was not picked up again.
    EXPECT_NE(loaded->device_id, id.device_id) << c.what;
    int kept = 0;
    for (auto& e : fs::directory_iterator(path.parent_path())) {
      if (e.path().filename().string().starts_with("device.json.invalid-")) {
        ++kept;
        // The copy must hold the rejected text unchanged, so that a key in it can still be
        // recovered by hand.
        EXPECT_EQ(*read_file(e.path()), c.text) << c.what;
      }
    }
    EXPECT_EQ(kept, 1) << c.what;
  }
}

TEST_F(IdentityFile, ReadErrorIsAnErrorAndNothingIsReplaced) {
  // A path that exists but cannot be read as a file (as with a permission error).
  fs::create_directories(path / "inner");
  auto loaded = load_or_create_device_identity_from_path(path);
  ASSERT_FALSE(loaded);
  EXPECT_TRUE(loaded.error().starts_with("Failed to read identity: ")) << loaded.error();
  EXPECT_TRUE(fs::is_directory(path / "inner"));
  int entries = 0;
  for (auto& e : fs::directory_iterator(path.parent_path())) (void)e, ++entries;
  // The one entry is the original path, so nothing was set aside or left over next to it.
  EXPECT_EQ(entries, 1);
}

TEST_F(IdentityFile, UncreatableDirectoryIsAnError) {
  // A regular file stands where the parent directory would have to be, so creating that directory
  // must fail.
  ASSERT_TRUE(write_file_atomic(home.path() / "file", "x"));
  auto loaded = load_or_create_device_identity_from_path(home.path() / "file" / "device.json");
  ASSERT_FALSE(loaded);
  EXPECT_TRUE(loaded.error().starts_with("Failed to create dir: ")) << loaded.error();
}

TEST_F(IdentityFile, DefaultLivesInTheProductDataDirectory) {
  // This form takes no path, so the fixture's temporary home decides where the file goes, and
  // `path` is not used.
  auto id = load_or_create_device_identity();
  ASSERT_TRUE(id) << id.error();
  EXPECT_TRUE(path_exists(home.data_dir() / "device.json"));
}

}  // namespace
}  // namespace brontal::device_identity
