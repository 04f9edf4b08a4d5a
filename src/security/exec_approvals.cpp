#include "security/exec_approvals.hpp"

#include <cerrno>
#include <ctime>

#include <sys/stat.h>

#include <fmt/format.h>

#include "common/clock.hpp"
#include "common/fs.hpp"
#include "common/strings.hpp"
#include "common/uuid.hpp"
#include "core/paths.hpp"
#include "openclaw/gateway_protocol.hpp"
#include "security/settings_mapping.hpp"

namespace brontal::security {

namespace {

// The trimmed text at the key path when it is a string that is not blank.
std::optional<std::string> kept_text(const json& doc, std::initializer_list<std::string_view> keys) {
  const json* v = find_path(doc, keys);
  if (!v || !v->is_string()) return std::nullopt;
  std::string t = trim(v->get_ref<const std::string&>());
  if (t.empty()) return std::nullopt;
  return t;
}

// Two version 4 UUIDs without their dashes give 2 x 32 = 64 hexadecimal characters.
std::string new_socket_token() {
  std::string token;
  for (int i = 0; i < 2; ++i)
    for (char c : uuid_v4())
      if (c != '-') token += c;
  return token;
}

std::string utc_stamp() {
  // The clock counts milliseconds and time_t takes seconds here, hence the division.
  std::time_t secs = static_cast<std::time_t>(wall_clock_ms() / 1000);
  std::tm tm{};
  ::gmtime_r(&secs, &tm);
  // The stamp is 8 digits, T, 6 digits and Z, 16 characters in all, so 32 bytes also hold the
  // terminator. It has no colons or spaces, which keeps it plain as part of a file name.
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%dT%H%M%SZ", &tm);
  return buf;
}

}  // namespace

json default_exec_approvals_document() { return json{{"version", 1}, {"agents", json::object()}}; }

std::filesystem::path exec_approvals_path() { return core::product_data_dir() / openclaw::gateway::kExecApprovalsFileName; }

Result<ExecApprovalsDocument> load_exec_approvals_document() {
  ExecApprovalsDocument out{exec_approvals_path(), default_exec_approvals_document()};
  struct stat st {};
  if (::stat(out.path.c_str(), &st) != 0) {
    // Only a file that is not there stands for the default document; a folder we may not
    // enter must not make a save drop the gateway's agents and token.
    if (errno == ENOENT) return out;
    return fail(fmt::format("failed to read {}: {}", path_text(out.path), errno_text(errno)));
  }
  // A file that disappears after the stat is reported as a read error, not taken for the default
  // document.
  auto text = read_file(out.path);
  if (!text) return fail(fmt::format("failed to read {}: {}", path_text(out.path), text.error()));
  if (auto parsed = parse_json(*text)) out.document = std::move(*parsed);
  else out.unparsable = true;
  return out;
}

void apply_exec_approvals_defaults(json& document, const SecurityExecSettings& exec) {
  // Text such as [] or 5 is valid JSON and passes the load, so the root is made an object before a
  // key is set on it.
  if (!document.is_object()) document = json::object();
  document["version"] = 1;
  std::string socket_path = kept_text(document, {"socket", "path"})
                                .value_or(path_text(core::product_data_dir() / openclaw::gateway::kExecApprovalsSocketName));
  auto token = kept_text(document, {"socket", "token"});
  // A token is made only when no usable one is there, so repeated saves keep the same token.
  if (!token) token = new_socket_token();
  set_string_path(document, {"socket", "path"}, std::move(socket_path));
  set_string_path(document, {"socket", "token"}, std::move(*token));
  // Only presence is tested: an existing "agents" value is left as it is, whatever its type.
  if (!document.contains("agents")) document["agents"] = json::object();
  // Unlike the socket values, these four are overwritten on each save, because the saved settings
  // decide them.
  set_string_path(document, {"defaults", "security"}, std::string(record::word(exec.security)));
  set_string_path(document, {"defaults", "ask"}, std::string(record::word(exec.ask)));
  set_string_path(document, {"defaults", "askFallback"}, std::string(record::word(exec.ask_fallback)));
  set_bool_path(document, {"defaults", "autoAllowSkills"}, exec.auto_allow_skills);
}

Result<void> write_json_file(const std::filesystem::path& path, const json& value) {
  // A bare file name has no parent path, so there is no directory to create.
  if (path.has_parent_path()) {
    if (auto made = create_dirs(path.parent_path()); !made)
      return fail(fmt::format("failed to create {}: {}", path_text(path.parent_path()), made.error()));
  }
  // The temporary file is 0600 from creation and renamed over the old one, so the gateway never
  // reads half a file and the token is never readable by others.
  if (auto w = write_file_atomic(path, to_pretty_text(value) + "\n", 0600); !w)
    return fail(fmt::format("failed to write {}: {}", path_text(path), w.error()));
  return {};
}

Result<void> save_exec_approvals(ExecApprovalsDocument doc, const SecurityExecSettings& exec) {
  if (doc.unparsable) {
    std::filesystem::path aside = doc.path;
    aside += ".corrupt-" + utc_stamp();
    // A copy made earlier in the same second keeps its name: this one gets "-2", "-3", ...
    if (auto moved = move_aside(doc.path, aside); !moved)
      return fail(fmt::format("failed to move {} aside: {}", path_text(doc.path), moved.error()));
  }
  apply_exec_approvals_defaults(doc.document, exec);
  return write_json_file(doc.path, doc.document);
}

}  // namespace brontal::security
