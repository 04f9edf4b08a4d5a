#include "common/clock.hpp"

#include <chrono>

namespace brontal {

std::uint64_t wall_clock_ms() {
  auto d = std::chrono::system_clock::now().time_since_epoch();
  if (d.count() < 0) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

}  // namespace brontal
