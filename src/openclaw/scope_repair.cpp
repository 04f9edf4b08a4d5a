#include "openclaw/scope_repair.hpp"

#include <chrono>

#include <spdlog/spdlog.h>

#include "common/fs.hpp"
#include "common/json.hpp"
#include "common/strings.hpp"
#include "common/timings.hpp"
#include "core/paths.hpp"
#include "openclaw/config.hpp"
#include "openclaw/embedded_scripts.hpp"
#include "openclaw/gateway_protocol.hpp"
#include "openclaw/manager.hpp"
#include "platform/process_async.hpp"

namespace brontal::openclaw {

using namespace std::chrono_literals;

namespace {

// Outer limits (the approval's is in the timings table): the bootstrap script stops itself after
// about 8 s, the approval has no limit of its own; a hung Node process must not hold the
// start-up forever.
constexpr auto kBootstrapLimit = 20s;

// Folds an unreadable file and invalid JSON into the same empty result, so the callers treat both
// like a missing file.
std::optional<json> read_json(const std::filesystem::path& path) {
  auto text = read_file(path);
  if (!text) return std::nullopt;
  auto v = parse_json(*text);
  if (!v) return std::nullopt;
  return *v;
}

// The parts of the gateway's state files read here; a member of another kind spoils the file.
// Scopes may be left out (an empty list), but null is a wrong type, not an empty list.
struct DeviceTokenEntry {
  std::vector<std::string> scopes;
  static constexpr auto fields =
      record::table("DeviceTokenEntry", record::field("scopes", &DeviceTokenEntry::scopes, record::optional))
          .object_only();
};

struct DeviceFile {
  std::string device_id;
  static constexpr auto fields = record::table("DeviceFile", record::field("deviceId", &DeviceFile::device_id)).object_only();
};

// requestId and deviceId must be present. The client fields are optional so that the search below
// can tell a request that names no client from one that names a different client.
struct PendingRequest {
  std::string request_id;
  std::string device_id;
  std::optional<std::string> client_id;
  std::optional<std::string> client_mode;
  std::vector<std::string> scopes;
  static constexpr auto fields =
      record::table("PendingRequest", record::field("requestId", &PendingRequest::request_id),
                    record::field("deviceId", &PendingRequest::device_id),
                    record::field("clientId", &PendingRequest::client_id),
                    record::field("clientMode", &PendingRequest::client_mode),
                    record::field("scopes", &PendingRequest::scopes, record::optional))
          .object_only();
};

// Passes the script's text to Node with -e, so no script file has to exist on disk. Standard input
// is null, so a script that reads it gets end of file instead of waiting.
platform::SpawnOptions script_options(const char* script,
                                      std::vector<std::pair<std::string, std::string>> env) {
  platform::SpawnOptions opts;
  opts.program = get_node_path();
  opts.args = {"-e", script};
  opts.cwd = get_openclaw_project_dir();
  opts.env_add = std::move(env);
  opts.in = platform::Stdio::Null;
  return opts;
}

}  // namespace

// Answers from the device auth file alone, without contacting the gateway. Whatever is missing or
// malformed gives false, which makes the caller attempt a repair rather than assume access.
bool has_backend_gateway_write_access() {
  auto doc = read_json(core::product_data_dir() / gateway::kIdentityDeviceAuthFile);
  if (!doc || !doc->is_object()) return false;
  const json* tokens = find_member(*doc, "tokens");
  if (!tokens || !tokens->is_object()) return false;
  // Stays empty when there is no operator entry; an entry without scopes gives an empty list
  // instead. Both end in false.
  std::optional<std::vector<std::string>> operator_scopes;
  for (const auto& [role, value] : tokens->items()) {
    auto entry = record::read<DeviceTokenEntry>(value);
    // Every role's entry has to be readable: a malformed entry under another role gives false even
    // when the operator entry is complete.
    if (!entry) return false;
    if (role == "operator") operator_scopes = std::move(entry->scopes);
  }
  if (!operator_scopes) return false;
  bool write = false, approvals = false;
  // Both scopes are needed and are compared exactly: ["operator.write"] alone gives false, and
  // adding "operator.approvals" makes it true.
  for (const auto& s : *operator_scopes) {
    write = write || s == "operator.write";
    approvals = approvals || s == "operator.approvals";
  }
  return write && approvals;
}

// Finds the pairing request that this device's backend client has left in the pending file, for
// when the bootstrap script reports no request id.
std::optional<std::string> find_pending_backend_gateway_request_id() {
  auto data = core::product_data_dir();
  auto identity = read_json(data / gateway::kIdentityDeviceFile);
  if (!identity) return std::nullopt;
  auto device = record::read<DeviceFile>(*identity);
  if (!device) return std::nullopt;
  auto device_id = trim(device->device_id);
  // A blank device id identifies nobody, so the search ends before it could match a pending entry
  // with an empty id.
  if (device_id.empty()) return std::nullopt;

  auto pending = read_json(data / gateway::kPendingDevicesFile);
  if (!pending || !pending->is_object()) return std::nullopt;
  std::vector<PendingRequest> entries;
  // `json` keeps its keys sorted, so this visits them in ascending byte order.
  for (const auto& [key, value] : pending->items()) {
    (void)key;
    auto e = record::read<PendingRequest>(value);
    // One malformed entry abandons the whole search, even if a matching request was read before
    // it.
    if (!e) return std::nullopt;
    entries.push_back(std::move(*e));
  }
  // The first match in key order wins. A client field that is absent passes its check; one that is
  // present must have the expected value.
  for (const auto& e : entries) {
    if (e.device_id != device_id) continue;
    if (e.client_id && *e.client_id != "gateway-client") continue;
    if (e.client_mode && *e.client_mode != "backend") continue;
    for (const auto& s : e.scopes) {
      // Unlike the check of the auth file, this one ignores case and surrounding blanks, so "
      // Operator.Write " matches. Other scopes in the same request do not matter.
      if (ascii_lower(trim(s)) == "operator.write") return e.request_id;
    }
  }
  return std::nullopt;
}

// Separates two kinds of failure. A failed command or unreadable output becomes an error Result,
// while a script that ends normally and prints ok = false gives a successful Result, whose
// request_id and error the caller goes on to use.
Result<BackendGatewayBootstrapResult> read_backend_bootstrap_output(const platform::CommandOutput& out) {
  if (!out.success()) return fail("Backend gateway bootstrap command failed: " + trim(lossy_utf8(out.err)));
  auto text = trim(lossy_utf8(out.out));
  auto fail_parse = [&](const std::string& why) {
    return fail("Failed to parse backend gateway bootstrap result: " + why + " (stdout: " + text + ")");
  };
  // Repeated keys are refused, since otherwise one of two contradicting "ok" values would be
  // picked silently.
  auto value = parse_json_no_duplicates(text);
  if (!value) return fail_parse(value.error());
  auto r = record::read<BackendGatewayBootstrapResult>(*value);
  if (!r) return fail_parse(r.error());
  return r;
}

// On failure the message is the first of these that is not blank: standard error, standard output,
// the exit status. A leading "Error: " (7 characters) is cut, so "Error: unknown request\n" is
// reported as "unknown request".
Result<std::string> read_approve_device_output(const platform::CommandOutput& out) {
  if (out.success()) return lossy_utf8(out.out);
  auto err = trim(lossy_utf8(out.err));
  if (err.rfind("Error: ", 0) == 0) err = err.substr(7);
  if (!err.empty()) return fail(err);
  auto text = trim(lossy_utf8(out.out));
  if (!text.empty()) return fail(text);
  return fail("Device approval command failed with status " + out.status_text());
}

// Runs the bootstrap script once. The token is taken by value, so the coroutine keeps its own copy
// across the suspension.
AsyncResult<BackendGatewayBootstrapResult> run_backend_gateway_bootstrap_attempt(std::string token) {
  auto data = core::product_data_dir();
  auto opts = script_options(
      kBackendBootstrapScript,
      {
          {gateway::kEnvConfigPath, path_text(data / gateway::kConfigFileName)},
          {gateway::kEnvHome, path_text(data)},
          {gateway::kEnvStateDir, path_text(data)},
          {gateway::kEnvBootstrapRuntimePath, path_text(get_openclaw_project_dir() / gateway::kGatewayRuntimeModule)},
          {"OPENCLAW_BOOTSTRAP_GATEWAY_URL", gateway::kWsUrl},
          {"OPENCLAW_BOOTSTRAP_GATEWAY_TOKEN", token},
          {gateway::kEnvNodeEnv, "production"},
      });
  auto out = co_await platform::run_capture_async(std::move(opts), kBootstrapLimit);
  if (!out) {
    // The runner reports an expired limit as the plain error text "timeout"; it is singled out
    // here to give a message of its own.
    if (out.error() == "timeout") co_return fail("Backend gateway bootstrap timeout");
    co_return fail("Failed to run backend gateway bootstrap: " + out.error());
  }
  co_return read_backend_bootstrap_output(*out);
}

AsyncResult<std::string> OpenClawManager::approve_device(std::string request_id) {
  auto node = get_node_path();
  auto project = get_openclaw_project_dir();
  auto data = core::product_data_dir();
  auto config = data / gateway::kConfigFileName;
  auto module = project / gateway::kDeviceBootstrapModule;
  if (!path_exists(node)) co_return fail("Node runtime not found: " + path_text(node));
  if (!path_exists(module)) co_return fail("OpenClaw device bootstrap runtime not found: " + path_text(module));

  spdlog::info("[OpenClaw] Approving device locally: {} via Node: {}", request_id, path_text(node));
  spdlog::info("[OpenClaw] Full command:");
  spdlog::info("  OPENCLAW_CONFIG_PATH={} OPENCLAW_HOME={} OPENCLAW_STATE_DIR={} OPENCLAW_DEVICE_BOOTSTRAP_PATH={} "
               "OPENCLAW_PAIR_REQUEST_ID={} NODE_ENV=production \\",
               path_text(config), path_text(data), path_text(data), path_text(module), request_id);
  spdlog::info("{} -e <approve-device-script>", path_text(node));

  auto opts = script_options(kApproveDeviceScript, {
                                                       {gateway::kEnvConfigPath, path_text(config)},
                                                       {gateway::kEnvHome, path_text(data)},
                                                       {gateway::kEnvStateDir, path_text(data)},
                                                       {"OPENCLAW_DEVICE_BOOTSTRAP_PATH", path_text(module)},
                                                       {"OPENCLAW_PAIR_REQUEST_ID", request_id},
                                                       {gateway::kEnvNodeEnv, "production"},
                                                   });
  auto out = co_await platform::run_capture_async(std::move(opts), timing(Timing::GatewayApprovalLimit));
  if (!out) {
    if (out.error() == "timeout") co_return fail("Device approval timeout");
    co_return fail("Failed to run device approve command: " + out.error());
  }
  co_return read_approve_device_output(*out);
}

// Returns at once when the scopes are already on file. Otherwise it makes at most two bootstrap
// attempts with one approval between them; it never loops.
AsyncResult<void> ensure_backend_gateway_write_access() {
  if (has_backend_gateway_write_access()) co_return Result<void>{};
  auto token = read_gateway_auth_token_from_config(core::product_data_dir() / gateway::kConfigFileName);
  if (!token) co_return fail(token.error());
  spdlog::info("[OpenClaw] Repairing backend gateway device scopes");

  auto first = co_await run_backend_gateway_bootstrap_attempt(*token);
  if (!first) co_return fail(first.error());
  // An error from the first attempt has already ended the repair above. ok = false is the expected
  // answer while a pairing request awaits approval, so it leads on to the approval.
  if (first->ok) {
    spdlog::info("[OpenClaw] Backend gateway device scopes ready");
    co_return Result<void>{};
  }
  // The id reported by the script is preferred; the pending file is searched only when there is
  // none.
  auto request_id = first->request_id ? first->request_id : find_pending_backend_gateway_request_id();
  if (!request_id)
    co_return fail("Backend gateway pairing repair failed: " + first->error.value_or("pairing request id unavailable"));

  spdlog::info("[OpenClaw] Approving backend gateway pairing request: {}", *request_id);
  auto approved = co_await OpenClawManager::approve_device(*request_id);
  if (!approved) co_return fail(approved.error());

  // The approval itself does not show that the client now has its scopes, so the bootstrap is run
  // again with the same token.
  auto second = co_await run_backend_gateway_bootstrap_attempt(*token);
  if (!second) co_return fail(second.error());
  // Either proof is enough: the script's ok, or both scopes now present in the auth file. The
  // repair fails only when both are lacking.
  if (!second->ok && !has_backend_gateway_write_access())
    co_return fail("Backend gateway scope repair failed after approval: " +
                   second->error.value_or("unknown bootstrap error"));
  spdlog::info("[OpenClaw] Backend gateway device scopes repaired");
  co_return Result<void>{};
}

}  // namespace brontal::openclaw
