#pragma once
// minisign public keys and signatures, and their check with libsodium: the signing key's id,
// the Ed25519 signature over the data (of its BLAKE2b-512 hash, or of the data itself in the
// legacy form) and the global signature that vouches for the trusted comment.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace brontal::shell::updater {

using KeyId = std::array<std::uint8_t, 8>;

struct MinisignPublicKey {
  KeyId key_id{};
  std::array<std::uint8_t, 32> key{};
};

struct MinisignSignature {
  bool prehashed = true;  // "ED": over BLAKE2b-512 of the data; "Ed": over the data
  KeyId key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;
  std::array<std::uint8_t, 64> global_signature{};
};

// The key id as minisign prints it: the eight bytes as one little-endian number in hex.
std::string key_id_text(const KeyId& id);

// The text of a public-key file: an optional "untrusted comment:" line, then the base64 key.
Result<MinisignPublicKey> parse_public_key(std::string_view file_text);
// The text of a ".minisig" file: untrusted comment, signature, trusted comment, global signature.
Result<MinisignSignature> parse_signature(std::string_view file_text);

Result<void> verify(const MinisignPublicKey& key, const MinisignSignature& signature, std::string_view data);

// Standard base64 (line breaks and blanks ignored); the settings and the update manifest carry
// the key and signature files in this form.
Result<std::string> decode_base64(std::string_view text);

// Both files given base64 encoded, as the settings and the manifest carry them; the answer is
// the trusted comment the signature vouches for.
Result<std::string> verify_encoded(std::string_view public_key_b64, std::string_view signature_b64,
                                   std::string_view data);

}  // namespace brontal::shell::updater
