#pragma once
// The gateway's exec-approvals document "exec-approvals.json" in the product data directory.
#include <filesystem>

#include "common/json.hpp"
#include "common/result.hpp"
#include "security/security_settings.hpp"

namespace brontal::security {

struct ExecApprovalsDocument {
  std::filesystem::path path;
  json document;
  // The file exists but is not JSON: `document` is the default one, and a save keeps the old
  // text aside instead of dropping its agents and token.
  bool unparsable = false;
};

// {"version":1,"agents":{}}: what a missing or unparsable file stands for.
json default_exec_approvals_document();
std::filesystem::path exec_approvals_path();

// Reads the document without ever writing it. A file that is not there reads as the default
// document; any other failure to reach or read it is an error ("failed to read {}: {}").
Result<ExecApprovalsDocument> load_exec_approvals_document();

// Version 1, a socket path and token (kept when given, trimmed), `agents` only when absent, and
// the four policy defaults from the saved exec settings; every other key stays.
void apply_exec_approvals_defaults(json& document, const SecurityExecSettings& exec);

// Indented JSON with sorted keys and one final line feed, written atomically at 0600.
Result<void> write_json_file(const std::filesystem::path& path, const json& value);

// The save's write of the document: an unparsable file is first renamed to
// "<name>.corrupt-<UTC time>" (with "-2", "-3", ... after a name already taken), then the
// defaults are applied and the file written.
Result<void> save_exec_approvals(ExecApprovalsDocument doc, const SecurityExecSettings& exec);

}  // namespace brontal::security
