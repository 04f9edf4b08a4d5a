#pragma once
#include <string>

namespace brontal {
// A random UUID version 4, 36 characters, lower-case and hyphenated.
std::string uuid_v4();
// `n` random bytes from the operating system's source as lower-case hex.
std::string random_hex(size_t n);
}  // namespace brontal
