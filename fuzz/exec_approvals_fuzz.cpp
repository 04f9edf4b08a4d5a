// "exec-approvals.json" as the security settings read it, and the defaults a save puts into it.
#include "fuzz/fuzz_support.hpp"
#include "security/exec_approvals.hpp"

using namespace brontal;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Has to come before the load: it sets HOME before asking for the path, and the loader takes no
  // path argument.
  fuzz::put_input_file(security::exec_approvals_path, data, size);
  auto doc = security::load_exec_approvals_document();
  if (!doc) return 0;
  fuzz::check(!doc->unparsable || doc->document == security::default_exec_approvals_document(),
              "an unparsable file reads as the default document");
  security::apply_exec_approvals_defaults(doc->document, security::SecurityExecSettings{});
  const json& d = doc->document;
  // The object test comes first because value() throws on any other JSON type. A missing version
  // reads as 0 and fails the check.
  fuzz::check(d.is_object() && d.value("version", 0) == 1 && d.contains("agents"), "defaults make a version 1 document");
  fuzz::check(string_at(d, "/socket/path").has_value() && string_at(d, "/socket/token").has_value(),
              "defaults give a socket path and token");
  return 0;
}
