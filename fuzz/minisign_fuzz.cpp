// minisign key and signature files, and base64: the input read as each, then a verification of
// the input's own bytes, which nothing made here can pass.
#include "fuzz/fuzz_support.hpp"
#include "shell/updater/minisign.hpp"

using namespace brontal;
using namespace brontal::shell::updater;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto text = fuzz::text_of(data, size);
  auto key = parse_public_key(text);
  auto signature = parse_signature(text);
  (void)decode_base64(text);
  if (key && signature) (void)verify(*key, *signature, text);
  (void)verify_encoded(text, text, text);
  return 0;
}
