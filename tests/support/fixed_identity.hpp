#pragma once
// A device identity made from a fixed seed, so signatures in tests are reproducible.
#include <array>
#include <cstdint>

#include "device_identity/device_identity.hpp"

namespace brontal::test {

inline device_identity::DeviceIdentity fixed_identity(std::uint8_t seed_byte) {
  namespace di = device_identity;
  std::array<std::uint8_t, 32> seed{};
  seed.fill(seed_byte);
  di::DeviceIdentity id;
  id.signing_key = di::SigningKey::from_seed(seed);
  id.public_key = di::base64url_encode(id.signing_key.public_key);
  id.device_id = di::fingerprint_public_key(id.signing_key.public_key);
  id.private_key = di::base64url_encode(seed);
  return id;
}

}  // namespace brontal::test
