#pragma once
// The gateway's exec-approvals document "exec-approvals.json" in the product data directory.
#include <filesystem>

#include "common/json.hpp"
#include "common/result.hpp"

namespace brontal::security {

struct ExecApprovalsDocument {
  std::filesystem::path path;
  json document;
};

// {"version":1,"agents":{}}: what a missing or unparsable file stands for.
json default_exec_approvals_document();
std::filesystem::path exec_approvals_path();

// Reads the document without ever writing it. Only a file that exists but cannot be read is
// an error ("failed to read {}: {}").
Result<ExecApprovalsDocument> load_exec_approvals_document();

}  // namespace brontal::security
