// "brontal.json", the model store: what is read back, written again and read once more is what
// was written.
#include "core/paths.hpp"
#include "fuzz/fuzz_support.hpp"
#include "openclaw/model_store.hpp"

using namespace brontal;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto path = fuzz::put_input_file(core::product_config_path, data, size);
  auto state = openclaw::read_kavri_model_state_from(path);
  if (!openclaw::write_kavri_model_state_to_kavri_config(path, state)) return 0;
  fuzz::check(openclaw::read_kavri_model_state_from(path) == openclaw::normalize_kavri_model_state(state),
              "the store reads back what it wrote");
  return 0;
}
