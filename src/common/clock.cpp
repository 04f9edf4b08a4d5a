/*
 * Reads the system clock as a millisecond count or as UTC text; both follow clock changes, so
 * neither measures elapsed time.
 */
#include "common/clock.hpp"

#include <chrono>
#include <ctime>

namespace brontal {

std::uint64_t wall_clock_ms() {
  auto d = std::chrono::system_clock::now().time_since_epoch();
  if (d.count() < 0) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

std::string utc_time_for_file_name() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  ::gmtime_r(&now, &tm);
  // A four-digit year gives 16 characters plus the terminator.
  char text[32];
  std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &tm);
  return text;
}

}  // namespace brontal
