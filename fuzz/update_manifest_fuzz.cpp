// The update manifest and the choice of this machine's package in it.
#include "fuzz/fuzz_support.hpp"
#include "shell/updater/manifest.hpp"

using namespace brontal;
using namespace brontal::shell::updater;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto manifest = parse_manifest(fuzz::text_of(data, size));
  if (!manifest) return 0;
  fuzz::check(parse_semver(manifest->version).has_value(), "a manifest's version is a version");
  (void)choose_package(*manifest, this_platform_keys());
  (void)choose_package(*manifest, platform_keys("linux", "x86_64", "tar"));
  return 0;
}
