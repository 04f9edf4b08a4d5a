#include "security/exec_approvals.hpp"

#include <sys/stat.h>

#include <fmt/format.h>

#include "common/fs.hpp"
#include "core/paths.hpp"
#include "openclaw/gateway_protocol.hpp"

namespace brontal::security {

json default_exec_approvals_document() { return json{{"version", 1}, {"agents", json::object()}}; }

std::filesystem::path exec_approvals_path() { return core::product_data_dir() / openclaw::gateway::kExecApprovalsFileName; }

Result<ExecApprovalsDocument> load_exec_approvals_document() {
  ExecApprovalsDocument out{exec_approvals_path(), default_exec_approvals_document()};
  struct stat st {};
  if (::stat(out.path.c_str(), &st) != 0) return out;
  auto text = read_file(out.path);
  if (!text) return fail(fmt::format("failed to read {}: {}", path_text(out.path), text.error()));
  if (auto parsed = parse_json(*text)) out.document = std::move(*parsed);
  return out;
}

}  // namespace brontal::security
