#include "device_identity/device_identity.hpp"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <mutex>

#include <sodium.h>
#include <spdlog/spdlog.h>
#include <sys/stat.h>

#include "common/clock.hpp"
#include "common/fs.hpp"
#include "common/strings.hpp"
#include "core/paths.hpp"

namespace brontal::device_identity {
namespace {

void init_sodium() {
  static std::once_flag once;
  // If the initialisation throws, the once flag stays unset and the next caller tries again. A
  // result of 1 means that the library was ready already, so only negative values are failures.
  std::call_once(once, [] {
    if (sodium_init() < 0) throw std::runtime_error("libsodium failed to initialise");
  });
}

std::string hex(std::span<const std::uint8_t> bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (auto b : bytes) {
    // The high half comes first and zeros are kept: 0x0f becomes "0f", so 32 bytes always give 64
    // characters.
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 15]);
  }
  return out;
}

Result<void> write_identity(const fs::path& path, const StoredIdentity& stored) {
  auto written = write_file_atomic(path, to_pretty_text(stored.to_json()), 0600);
  if (!written) return written;
  ::chmod(path.c_str(), 0600);  // the temp file was 0600 already; a failure here is ignored
  return {};
}

DeviceIdentity identity_from(const StoredIdentity& stored, const SigningKey& key) {
  return DeviceIdentity{stored.device_id, stored.public_key, stored.private_key, key};
}

// Makes a random identity and returns it only once it is on disk, so that no caller works with a
// key that would be gone at the next start.
Result<DeviceIdentity> create_identity(const fs::path& path) {
  init_sodium();
  std::array<std::uint8_t, 32> seed{};
  randombytes_buf(seed.data(), seed.size());
  SigningKey key = SigningKey::from_seed(seed);
  // The key has its own copy of the seed by now. sodium_memzero is used because a plain memset of
  // a dying local may be optimised away.
  sodium_memzero(seed.data(), seed.size());

  StoredIdentity stored;
  stored.version = 1;
  stored.public_key = base64url_encode(key.public_key);
  stored.private_key = base64url_encode(key.seed);
  // The id is the hash of the raw key bytes, not of their base64 text; loading computes it the
  // same way to compare.
  stored.device_id = fingerprint_public_key(key.public_key);

  if (path.has_parent_path()) {
    auto made = create_dirs(path.parent_path());
    if (!made) return fail("Failed to create dir: " + made.error());
  }
  stored.created_at_ms = wall_clock_ms();
  auto written = write_identity(path, stored);
  if (!written) return fail("Failed to write identity: " + written.error());
  spdlog::info("✅ Generated new device identity: {}", stored.device_id);
  return identity_from(stored, key);
}

// An unusable file is kept beside the new one, so a key that only looks broken is not lost.
void set_aside_invalid(const fs::path& path) {
  fs::path aside = path;
  aside += ".invalid-" + std::to_string(wall_clock_ms());
  // Never over an earlier copy made in the same millisecond.
  if (auto kept = move_aside(path, aside); !kept) {
    spdlog::warn("⚠️ Could not keep invalid identity file {}: {}", path_text(path), kept.error());
  } else {
    spdlog::warn("⚠️ Invalid identity file kept as {}", path_text(*kept));
  }
}

}  // namespace

SigningKey SigningKey::from_seed(std::span<const std::uint8_t, 32> seed) {
  init_sodium();
  SigningKey key;
  std::copy(seed.begin(), seed.end(), key.seed.begin());
  // The same seed always yields the same pair, which is why the file needs to store only the seed
  // to restore the whole key.
  crypto_sign_seed_keypair(key.public_key.data(), key.secret.data(), key.seed.data());
  return key;
}

ordered_json StoredIdentity::to_json() const { return record::to_json(*this); }

Result<StoredIdentity> StoredIdentity::parse(std::string_view text) {
  // Repeated members are refused while parsing, before the record reads its fields.
  auto parsed = parse_json_no_duplicates(text);
  if (!parsed) return fail(parsed.error());
  return record::read<StoredIdentity>(*parsed);
}

std::string base64url_encode(std::span<const std::uint8_t> bytes) {
  init_sodium();
  const int variant = sodium_base64_VARIANT_URLSAFE_NO_PADDING;
  // The length macro includes the closing NUL: 32 bytes need 44, of which 43 characters remain
  // after the resize below.
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), variant), '\0');
  sodium_bin2base64(out.data(), out.size(), bytes.data(), bytes.size(), variant);
  out.resize(out.size() - 1);  // the encoded length counts the trailing NUL
  return out;
}

std::optional<std::vector<std::uint8_t>> base64url_decode(std::string_view text) {
  init_sodium();
  if (text.find('=') != std::string_view::npos) return std::nullopt;
  // Four characters carry three bytes, and the extra three cover the rounding: 43 characters give
  // 32 + 3 = 35 bytes of room for a 32-byte seed. The real length is set after decoding.
  std::vector<std::uint8_t> out(text.size() * 3 / 4 + 3);
  size_t len = 0;
  const char* end = nullptr;
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &len, &end,
                        sodium_base64_VARIANT_URLSAFE_NO_PADDING) != 0)
    return std::nullopt;
  // Given an end pointer, the decoder stops at the first foreign character and still reports
  // success, so the text must be checked to have been used up.
  if (end != text.data() + text.size()) return std::nullopt;
  out.resize(len);
  // Only the canonical text of these bytes is accepted (no stray bits after the last byte).
  if (base64url_encode(out) != text) return std::nullopt;
  return out;
}

std::string fingerprint_public_key(std::span<const std::uint8_t, 32> public_key) {
  init_sodium();
  std::array<std::uint8_t, crypto_hash_sha256_BYTES> digest{};
  crypto_hash_sha256(digest.data(), public_key.data(), public_key.size());
  return hex(digest);
}

Result<DeviceIdentity> load_or_create_device_identity() {
  return load_or_create_device_identity_from_path(core::product_data_dir() / kIdentityFileName);
}

Result<DeviceIdentity> load_or_create_device_identity_from_path(const fs::path& path) {
  // Only a missing file leads straight to a new identity; one that exists goes through the checks
  // below.
  if (!path_exists(path)) return create_identity(path);
  auto text = read_file(path);
  // A file that exists but cannot be read may still hold the only copy of the key.
  if (!text) return fail("Failed to read identity: " + text.error());

  auto stored = StoredIdentity::parse(*text);
  std::optional<std::vector<std::uint8_t>> seed;
  // The seed is decoded for version 1 only; for another version it stays empty and the file counts
  // as invalid.
  if (stored && stored->version == 1) seed = base64url_decode(stored->private_key);
  // The order matters: `stored` and `seed` must be known to hold a value before they are read. The
  // size test also makes the fixed 32-byte span below valid.
  if (!stored || stored->version != 1 || !seed || seed->size() != 32) {
    set_aside_invalid(path);
    return create_identity(path);
  }

  SigningKey key = SigningKey::from_seed(std::span<const std::uint8_t, 32>(seed->data(), 32));
  sodium_memzero(seed->data(), seed->size());
  std::string computed_id = fingerprint_public_key(key.public_key);
  std::string computed_pk = base64url_encode(key.public_key);
  // A file that agrees with its seed is returned as it is, without a write.
  if (computed_id == stored->device_id && computed_pk == stored->public_key) return identity_from(*stored, key);

  // The seed is the truth: a stale id or public key would make the gateway refuse the signature.
  stored->device_id = computed_id;
  // The private key and the creation time stay as they were; only the two derived members change.
  stored->public_key = computed_pk;
  (void)write_identity(path, *stored);
  // The corrected identity is used even when saving it failed, since the next load can derive the
  // same values from the seed again.
  return identity_from(*stored, key);
}

// Joins the fields with "|" in a fixed order, for example
// "v2|dev|cli|ui|operator|a,b|1700|tok|n1". An absent token leaves an empty field, "1700||n1", so
// the later fields keep their places. The signature covers these exact bytes, so order and
// separators must not change.
std::string build_device_auth_payload(std::string_view device_id, std::string_view client_id,
                                      std::string_view client_mode, std::string_view role,
                                      const std::vector<std::string>& scopes, std::uint64_t signed_at_ms,
                                      const std::optional<std::string>& token, std::string_view nonce) {
  std::string out = "v2|";
  out.append(device_id).append("|").append(client_id).append("|").append(client_mode).append("|");
  out.append(role).append("|").append(join(scopes, ",")).append("|").append(std::to_string(signed_at_ms));
  out.append("|").append(token.value_or("")).append("|").append(nonce);
  return out;
}

std::string build_device_auth_payload_v3(std::string_view device_id, std::string_view client_id,
                                         std::string_view client_mode, std::string_view role,
                                         const std::vector<std::string>& scopes, std::uint64_t signed_at_ms,
                                         const std::optional<std::string>& token, std::string_view nonce,
                                         std::string_view platform, std::string_view device_family) {
  std::string v2 = build_device_auth_payload(device_id, client_id, client_mode, role, scopes, signed_at_ms, token,
                                             nonce);
  // Dropping the first two characters removes "v2" but keeps the "|" after it. The two added
  // fields are trimmed and lower-cased, so " Linux " is signed as "linux".
  return "v3" + v2.substr(2) + "|" + ascii_lower(trim(platform)) + "|" + ascii_lower(trim(device_family));
}

std::string sign_device_payload(const SigningKey& key, std::string_view payload) {
  init_sodium();
  std::array<std::uint8_t, crypto_sign_BYTES> sig{};
  // The detached form yields the signature alone, without the payload; its 64 bytes become 86
  // characters of base64url.
  crypto_sign_detached(sig.data(), nullptr, reinterpret_cast<const unsigned char*>(payload.data()), payload.size(),
                       key.secret.data());
  return base64url_encode(sig);
}

}  // namespace brontal::device_identity
