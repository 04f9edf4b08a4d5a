/*
 * Checks the parsing and verification of minisign keys and signatures against fixture files from a
 * folder named by the build. The parsed key and signature go to verify together with the package
 * data, while verify_encoded takes the key and signature files as base64 text. Most bad inputs are
 * made from good fixtures by decoding, cutting or replacing one line and encoding it again, so one
 * property is wrong at a time. Without the fixture folder the tests are skipped in SetUp.
 */
#include "shell/updater/minisign.hpp"

#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>
#include <sodium.h>

namespace brontal::shell::updater {
namespace {

#ifdef BRONTAL_MINISIGN_FIXTURES
const std::filesystem::path kFixtures = BRONTAL_MINISIGN_FIXTURES;
#endif

// A file that cannot be opened reads as empty text and raises no error here, so the callers'
// checks have to notice it.
std::string read(const std::string& name) {
#ifdef BRONTAL_MINISIGN_FIXTURES
  std::ifstream f(kFixtures / name, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
#else
  (void)name;
  return {};
#endif
}

std::string base64(std::string_view bytes) {
  // The length from the macro includes a terminating zero: 3 bytes give 5, four characters and the
  // zero. The resize below drops it so that it does not end up inside the text.
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);
  return out;
}

// Lines count from 0. In a signature file 0 is the untrusted comment, 1 the signature, 2 the
// trusted comment and 3 the signature over the trusted comment.
std::string line(const std::string& text, int n) {
  std::istringstream in(text);
  std::string l;
  for (int i = 0; i <= n; ++i) std::getline(in, l);
  return l;
}

// The newline is added here, so callers pass the new line without one.
std::string replace_line(const std::string& text, int n, const std::string& with) {
  std::istringstream in(text);
  std::string l, out;
  for (int i = 0; std::getline(in, l); ++i) out += (i == n ? with : l) + "\n";
  return out;
}

class MinisignTest : public ::testing::Test {
 protected:
  void SetUp() override {
#ifndef BRONTAL_MINISIGN_FIXTURES
    GTEST_SKIP() << "minisign is not installed";
#endif
    // sodium_init returns 1 when the library is already set up, as it is from the second test on,
    // so 0 and 1 both pass.
    ASSERT_GE(sodium_init(), 0);
    data_ = read("package.bin");
    // Catches a missing fixture, which would read as empty, and keeps the fixed index 12345 used
    // below in range.
    ASSERT_EQ(data_.size(), 70000u);
  }
  std::string data_;
};

TEST_F(MinisignTest, VerifiesWhatMinisignSignedAndRefusesEveryAlteration) {
  std::string flipped = data_;
  // Flips one bit and keeps the size, so a length check alone could not notice it.
  flipped[12345] ^= 0x01;
  std::string prehashed = read("prehashed.minisig");
  // Key b's raw key under key a's id: the id alone must not make a signature pass.
  std::string a_raw = *decode_base64(line(read("a.pub"), 1));
  std::string b_raw = *decode_base64(line(read("b.pub"), 1));
  // The raw key is 2 bytes of algorithm, 8 of key id and 32 of key, 42 in all. The first 10 bytes
  // therefore carry the id of a, and the rest is the key of b.
  std::string b_key_a_id = a_raw.substr(0, 10) + b_raw.substr(10);
  std::string key_with_b_behind_a_id = "untrusted comment: x\n" + base64(b_key_a_id) + "\n";
  std::string comment = line(prehashed, 2);

  // The error texts tell three stages apart: a key id that does not match, a package signature
  // that fails, and a trusted comment that fails. The last has its own signature, so a comment
  // borrowed from another valid file is refused as well.
  struct Case {
    const char* name;
    std::string key;
    std::string signature;
    std::string data;
    const char* error;  // nullptr: verifies
  } cases[] = {
      {"prehashed", read("a.pub"), prehashed, data_, nullptr},
      {"legacy", read("a.pub"), read("legacy.minisig"), data_, nullptr},
      {"own trusted comment", read("a.pub"), read("comment.minisig"), data_, nullptr},
      {"another key", read("a.pub"), read("other.minisig"), data_, "is signed with key"},
      {"flipped byte", read("a.pub"), prehashed, flipped, "does not match the package"},
      {"flipped byte, legacy", read("a.pub"), read("legacy.minisig"), flipped, "does not match the package"},
      {"empty package", read("a.pub"), prehashed, "", "does not match the package"},
      {"another key behind the right id", key_with_b_behind_a_id, prehashed, data_, "does not match the package"},
      {"edited trusted comment", read("a.pub"), replace_line(prehashed, 2, comment + "x"), data_,
       "trusted comment does not verify"},
      {"trusted comment of another signature", read("a.pub"),
       replace_line(prehashed, 2, line(read("comment.minisig"), 2)), data_, "trusted comment does not verify"},
  };
  for (const auto& c : cases) {
    auto key = parse_public_key(c.key);
    auto sig = parse_signature(c.signature);
    // Each altered key and signature is still well formed and must parse, so the refusal has to
    // come from verify.
    ASSERT_TRUE(key) << c.name << ": " << key.error();
    ASSERT_TRUE(sig) << c.name << ": " << sig.error();
    auto r = verify(*key, *sig, c.data);
    if (!c.error) {
      EXPECT_TRUE(r) << c.name << ": " << r.error();
    } else {
      ASSERT_FALSE(r) << c.name;
      EXPECT_NE(r.error().find(c.error), std::string::npos) << c.name << ": " << r.error();
    }
  }
}

TEST_F(MinisignTest, ReadsBothFormsAndTheKeyIdAsMinisignPrintsIt) {
  auto key = parse_public_key(read("a.pub"));
  ASSERT_TRUE(key);
  // "untrusted comment: minisign public key <ID>"
  std::string first = line(read("a.pub"), 0);
  // The id is the last word of the comment line, so everything after the last space is compared.
  EXPECT_EQ(key_id_text(key->key_id), first.substr(first.rfind(' ') + 1));
  auto prehashed = parse_signature(read("prehashed.minisig"));
  auto legacy = parse_signature(read("legacy.minisig"));
  auto comment = parse_signature(read("comment.minisig"));
  ASSERT_TRUE(prehashed && legacy && comment);
  EXPECT_TRUE(prehashed->prehashed);
  EXPECT_FALSE(legacy->prehashed);
  EXPECT_EQ(prehashed->key_id, key->key_id);
  EXPECT_EQ(comment->trusted_comment, "Brontal 0.2.33 for linux-x86_64");
  // By default minisign ends the trusted comment of a prehashed signature with a tab and the word
  // hashed, which gives a second witness for the flag checked above.
  EXPECT_NE(prehashed->trusted_comment.find("\thashed"), std::string::npos);
  EXPECT_EQ(legacy->trusted_comment.find("\thashed"), std::string::npos);
}

TEST_F(MinisignTest, TheEncodedFormsAsTheSettingsAndTheManifestCarryThem) {
  std::string key = base64(read("a.pub"));
  EXPECT_EQ(key.size(), 152u);
  EXPECT_TRUE(verify_encoded(key, base64(read("prehashed.minisig")), data_));
  EXPECT_TRUE(verify_encoded(key, base64(read("legacy.minisig")), data_));
  EXPECT_FALSE(verify_encoded(key, base64(read("other.minisig")), data_));
  EXPECT_FALSE(verify_encoded("not base64!", base64(read("prehashed.minisig")), data_));
  EXPECT_FALSE(verify_encoded(key, "not base64!", data_));
}

TEST_F(MinisignTest, RefusesMalformedFiles) {
  std::string sig = read("prehashed.minisig");
  std::string sig_raw = *decode_base64(line(sig, 1));
  std::string key_raw = *decode_base64(line(read("a.pub"), 1));
  const char* bad_keys[] = {
      "",
      "untrusted comment: minisign public key 0\n",
      "untrusted comment: x\n!!!!\n",
  };
  for (const char* k : bad_keys) EXPECT_FALSE(parse_public_key(k)) << k;
  // One key is cut to 41 of its 42 bytes, the other has its two algorithm bytes replaced while id
  // and key stay intact.
  std::string bad_key_forms[] = {
      "untrusted comment: x\n" + base64(key_raw.substr(0, 41)) + "\n",
      "untrusted comment: x\n" + base64("XX" + key_raw.substr(2)) + "\n",
  };
  for (const auto& k : bad_key_forms) EXPECT_FALSE(parse_public_key(k)) << k;

  // In order: empty text, a missing fourth line, a wrong comment prefix, an unknown algorithm, 73
  // of 74 signature bytes, a wrong prefix on the trusted comment (its own is 17 characters long),
  // 63 of 64 bytes in the last signature, and a fifth line.
  std::string bad_sigs[] = {
      "",
      line(sig, 0) + "\n" + line(sig, 1) + "\n" + line(sig, 2) + "\n",
      replace_line(sig, 0, "comment: x"),
      replace_line(sig, 1, base64("XX" + sig_raw.substr(2))),
      replace_line(sig, 1, base64(sig_raw.substr(0, 73))),
      replace_line(sig, 2, "untrusted comment: " + line(sig, 2).substr(17)),
      replace_line(sig, 3, base64(std::string(63, 'x'))),
      sig + "one more line\n",
  };
  for (const auto& s : bad_sigs) EXPECT_FALSE(parse_signature(s)) << s;
}

}  // namespace
}  // namespace brontal::shell::updater
