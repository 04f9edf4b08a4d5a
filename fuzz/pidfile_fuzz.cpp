// The gateway's pidfile: a record that reads writes back to the same text.
#include "fuzz/fuzz_support.hpp"
#include "openclaw/manager.hpp"

using namespace brontal;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto record = openclaw::parse_managed_process_record(fuzz::text_of(data, size));
  if (!record) return 0;
  std::string text = openclaw::pidfile_text(*record);
  auto again = openclaw::parse_managed_process_record(text);
  fuzz::check(again && openclaw::pidfile_text(*again) == text, "a pidfile record reads back from its text");
  return 0;
}
