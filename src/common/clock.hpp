#pragma once
// Wall-clock time as the files and the gateway record it.
#include <cstdint>
#include <string>

namespace brontal {

// Milliseconds since the Unix epoch; 0 for a clock set before it.
std::uint64_t wall_clock_ms();

// The current UTC time as a file name may carry it: "20250131T040506Z".
std::string utc_time_for_file_name();

}  // namespace brontal
