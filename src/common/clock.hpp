#pragma once
// Wall-clock time as the files and the gateway record it.
#include <cstdint>

namespace brontal {

// Milliseconds since the Unix epoch; 0 for a clock set before it.
std::uint64_t wall_clock_ms();

}  // namespace brontal
