#pragma once
// The operator device's Ed25519 identity: kept in a small JSON file, checked and repaired on
// load, and used to sign the connect handshake's payload.
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.hpp"
#include "common/record.hpp"
#include "common/result.hpp"

namespace brontal::device_identity {

inline constexpr const char* kIdentityFileName = "device.json";

// An Ed25519 signing key made from its 32-byte seed.
struct SigningKey {
  std::array<std::uint8_t, 32> seed{};
  std::array<std::uint8_t, 32> public_key{};
  std::array<std::uint8_t, 64> secret{};  // seed followed by the public key

  static SigningKey from_seed(std::span<const std::uint8_t, 32> seed);
};

struct DeviceIdentity {
  std::string device_id;    // 64 lower-case hex characters
  std::string public_key;   // base64url, as stored in the file
  std::string private_key;  // base64url seed, as stored in the file
  SigningKey signing_key;
};

// The identity file's content; members are written in this order.
struct StoredIdentity {
  std::uint8_t version = 1;
  std::string device_id;
  std::string public_key;
  std::string private_key;
  std::uint64_t created_at_ms = 0;
  static constexpr auto fields =
      record::table("StoredIdentity", record::field("version", &StoredIdentity::version),
                    record::field("device_id", &StoredIdentity::device_id),
                    record::field("public_key", &StoredIdentity::public_key),
                    record::field("private_key", &StoredIdentity::private_key),
                    record::field("created_at_ms", &StoredIdentity::created_at_ms))
          .object_only();

  ordered_json to_json() const;
  // Strict: all five members, right types and ranges, no duplicate member.
  static Result<StoredIdentity> parse(std::string_view text);
};

// base64url without padding; decoding refuses "=" and non-zero bits after the last byte.
std::string base64url_encode(std::span<const std::uint8_t> bytes);
std::optional<std::vector<std::uint8_t>> base64url_decode(std::string_view text);

// Hex SHA-256 of the raw 32 public-key bytes.
std::string fingerprint_public_key(std::span<const std::uint8_t, 32> public_key);

Result<DeviceIdentity> load_or_create_device_identity();
Result<DeviceIdentity> load_or_create_device_identity_from_path(const std::filesystem::path& path);

std::string build_device_auth_payload(std::string_view device_id, std::string_view client_id,
                                      std::string_view client_mode, std::string_view role,
                                      const std::vector<std::string>& scopes, std::uint64_t signed_at_ms,
                                      const std::optional<std::string>& token, std::string_view nonce);
std::string build_device_auth_payload_v3(std::string_view device_id, std::string_view client_id,
                                         std::string_view client_mode, std::string_view role,
                                         const std::vector<std::string>& scopes, std::uint64_t signed_at_ms,
                                         const std::optional<std::string>& token, std::string_view nonce,
                                         std::string_view platform, std::string_view device_family);

// base64url of the 64-byte Ed25519 signature over the payload's bytes.
std::string sign_device_payload(const SigningKey& key, std::string_view payload);
inline std::string sign_device_payload(const DeviceIdentity& identity, std::string_view payload) {
  return sign_device_payload(identity.signing_key, payload);
}

}  // namespace brontal::device_identity
