/*
 * Turns the base64 texts of a minisign key and signature into fixed-size arrays and checks them
 * against the package bytes. verify_encoded runs the whole path: it decodes the outer base64,
 * hands the resulting file texts to the two parsers, which decode the base64 lines inside them,
 * and passes both results to verify. A failure at any step ends the path with a message for that
 * step. The functions share no state but the one-time start of libsodium.
 */
#include "shell/updater/minisign.hpp"

#include <algorithm>
#include <cstdio>
#include <vector>

#include <sodium.h>

namespace brontal::shell::updater {

namespace {

constexpr std::string_view kUntrusted = "untrusted comment:";
constexpr std::string_view kTrusted = "trusted comment: ";

// The views point into the given text, which must outlive them. A final newline adds no empty
// line: "a\r\nb\n" gives "a" and "b", and an empty text gives no lines.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    auto nl = text.find('\n');
    auto line = text.substr(0, nl);
    if (line.ends_with('\r')) line.remove_suffix(1);
    out.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return out;
}

// sodium_init answers 1 when the library already runs, so only a negative result is a failure. The
// static keeps the first answer, a failure included.
bool sodium_ready() {
  static const bool ok = sodium_init() >= 0;
  return ok;
}

// Reads exactly N bytes whatever the length of the view, so callers check the size first.
template <std::size_t N>
void copy_to(std::array<std::uint8_t, N>& out, std::string_view bytes) {
  std::copy_n(reinterpret_cast<const std::uint8_t*>(bytes.data()), N, out.begin());
}

bool ed25519_verify(const std::array<std::uint8_t, 64>& sig, std::string_view message,
                    const std::array<std::uint8_t, 32>& key) {
  return crypto_sign_verify_detached(sig.data(), reinterpret_cast<const unsigned char*>(message.data()),
                                     message.size(), key.data()) == 0;
}

}  // namespace

std::string key_id_text(const KeyId& id) {
  std::string out;
  char buf[3];
  // The last byte holds the highest digits and goes first: bytes 34 12 followed by six zeros give
  // "0000000000001234", which is cut to "1234" below.
  for (auto it = id.rbegin(); it != id.rend(); ++it) {
    std::snprintf(buf, sizeof buf, "%02X", *it);
    out += buf;
  }
  // minisign prints the id as one hexadecimal number, without leading zeros.
  auto first = out.find_first_not_of('0');
  return first == std::string::npos ? "0" : out.substr(first);
}

Result<std::string> decode_base64(std::string_view text) {
  if (!sodium_ready()) return fail("the crypto library cannot start");
  // Room for the longest result and the rounding: 56 characters reserve 45 bytes, of which 42 are
  // used when there is no padding.
  std::string out(text.size() / 4 * 3 + 3, '\0');
  std::size_t len = 0;
  const char* end = nullptr;
  // Given an end pointer, libsodium stops at the first foreign character and still reports
  // success; the comparison with the end of the text is what refuses trailing characters.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(),
                        " \t\r\n", &len, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size())
    return fail("not valid base64");
  out.resize(len);
  return out;
}

Result<MinisignPublicKey> parse_public_key(std::string_view file_text) {
  auto lines = lines_of(file_text);
  std::size_t i = 0;
  if (i < lines.size() && lines[i].starts_with(kUntrusted)) ++i;
  if (i >= lines.size() || lines[i].empty()) return fail("the public key holds no key line");
  auto raw = decode_base64(lines[i]);
  // 42 bytes: a 2-byte algorithm mark, the 8-byte key id and the 32-byte key. The size test must
  // precede the slices.
  if (!raw || raw->size() != 42 || raw->substr(0, 2) != "Ed")
    return fail("the public key is not a minisign Ed25519 key");
  MinisignPublicKey key;
  copy_to(key.key_id, std::string_view(*raw).substr(2, 8));
  copy_to(key.key, std::string_view(*raw).substr(10, 32));
  return key;
}

Result<MinisignSignature> parse_signature(std::string_view file_text) {
  auto lines = lines_of(file_text);
  if (lines.size() < 4 || !lines[0].starts_with(kUntrusted)) return fail("the signature is not a minisign signature");
  auto raw = decode_base64(lines[1]);
  // 74 bytes: a 2-byte algorithm mark, the 8-byte key id and the 64-byte signature.
  if (!raw || raw->size() != 74) return fail("the signature line is not a minisign signature");
  MinisignSignature sig;
  auto alg = std::string_view(*raw).substr(0, 2);
  if (alg == "ED") sig.prehashed = true;
  else if (alg == "Ed") sig.prehashed = false;
  else return fail("the signature uses an unknown algorithm");
  copy_to(sig.key_id, std::string_view(*raw).substr(2, 8));
  copy_to(sig.signature, std::string_view(*raw).substr(10, 64));
  if (!lines[2].starts_with(kTrusted)) return fail("the signature has no trusted comment");
  // Kept without its prefix, because the global signature covers only the text after it.
  sig.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
  auto global = decode_base64(lines[3]);
  if (!global || global->size() != 64) return fail("the signature's global signature is malformed");
  copy_to(sig.global_signature, *global);
  for (std::size_t i = 4; i < lines.size(); ++i)
    if (!lines[i].empty()) return fail("the signature has extra lines");
  return sig;
}

Result<void> verify(const MinisignPublicKey& key, const MinisignSignature& sig, std::string_view data) {
  if (!sodium_ready()) return fail("the crypto library cannot start");
  // Comparing ids first gives a message that names both keys; the proof is left to the signature
  // checks below.
  if (sig.key_id != key.key_id)
    return fail("the package is signed with key " + key_id_text(sig.key_id) + ", not with the trusted key " +
                key_id_text(key.key_id));
  bool ok;
  if (sig.prehashed) {
    unsigned char hash[crypto_generichash_BYTES_MAX];
    crypto_generichash(hash, sizeof hash, reinterpret_cast<const unsigned char*>(data.data()), data.size(), nullptr, 0);
    ok = ed25519_verify(sig.signature, std::string_view(reinterpret_cast<const char*>(hash), sizeof hash), key.key);
  } else {
    ok = ed25519_verify(sig.signature, data, key.key);
  }
  if (!ok) return fail("the signature does not match the package");
  // The global signature is made over the 64 signature bytes followed by the comment, in that
  // order, which ties the comment to this one signature.
  std::string signed_comment(reinterpret_cast<const char*>(sig.signature.data()), sig.signature.size());
  signed_comment += sig.trusted_comment;
  if (!ed25519_verify(sig.global_signature, signed_comment, key.key))
    return fail("the signature's trusted comment does not verify");
  return {};
}

Result<std::string> verify_encoded(std::string_view public_key_b64, std::string_view signature_b64,
                                   std::string_view data) {
  auto key_text = decode_base64(public_key_b64);
  if (!key_text) return fail("the public key is not valid base64");
  auto key = parse_public_key(*key_text);
  if (!key) return fail(key.error());
  auto sig_text = decode_base64(signature_b64);
  if (!sig_text) return fail("the signature is not valid base64");
  auto sig = parse_signature(*sig_text);
  if (!sig) return fail(sig.error());
  if (auto ok = verify(*key, *sig, data); !ok) return fail(ok.error());
  return std::move(sig->trusted_comment);
}

}  // namespace brontal::shell::updater
