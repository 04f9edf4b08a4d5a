/*
 * Turns random bytes from libsodium into lower-case hex, either plain or laid out as a UUID.
 */
#include "common/uuid.hpp"

#include <sodium.h>

namespace brontal {
namespace {
void ensure_sodium() {
  // A function-local static runs the initialisation once, even when several threads call first.
  static const bool ok = sodium_init() >= 0;
  (void)ok;
}
constexpr char kHex[] = "0123456789abcdef";
}  // namespace

std::string uuid_v4() {
  ensure_sodium();
  unsigned char b[16];
  randombytes_buf(b, sizeof b);
  // Version 4 goes in the high half of byte 6, and the next line sets byte 8's top bits to 10, so
  // its first digit is 8, 9, a or b.
  b[6] = static_cast<unsigned char>((b[6] & 0x0f) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3f) | 0x80);
  std::string out;
  out.reserve(36);
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += kHex[b[i] >> 4];
    out += kHex[b[i] & 0x0f];
  }
  return out;
}

std::string random_hex(size_t n) {
  ensure_sodium();
  std::string bytes(n, '\0');
  randombytes_buf(bytes.data(), n);
  std::string out;
  out.reserve(n * 2);
  for (unsigned char c : bytes) {
    out += kHex[c >> 4];
    out += kHex[c & 0x0f];
  }
  return out;
}
}  // namespace brontal
