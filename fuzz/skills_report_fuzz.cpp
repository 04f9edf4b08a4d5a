// The gateway's skills status payload: a report that reads writes back to a value that reads
// to the same report.
#include "fuzz/fuzz_support.hpp"
#include "openclaw/skills.hpp"

using namespace brontal;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto payload = parse_json(fuzz::text_of(data, size));
  if (!payload) return 0;
  auto report = openclaw::read_skill_status_report(*payload);
  if (!report) return 0;
  std::string text = to_compact_text(record::to_json(*report));
  auto reparsed = parse_json(text);
  fuzz::check(bool(reparsed), "a report's text parses");
  auto again = openclaw::read_skill_status_report(*reparsed);
  fuzz::check(again && to_compact_text(record::to_json(*again)) == text, "a skills report reads back from its value");
  return 0;
}
