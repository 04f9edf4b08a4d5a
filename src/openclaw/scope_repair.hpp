#pragma once
// Repair of the backend client's operator scopes and local approval of pairing requests,
// both through the gateway's own modules run by the two embedded scripts.
#include <optional>
#include <string>

#include "common/record.hpp"
#include "common/result.hpp"
#include "common/runtime.hpp"
#include "platform/process.hpp"

namespace brontal::openclaw {

struct BackendGatewayBootstrapResult {
  bool ok = false;
  std::optional<std::string> request_id;
  std::optional<std::string> error;
  static constexpr auto fields =
      record::table("BackendGatewayBootstrapResult", record::field("ok", &BackendGatewayBootstrapResult::ok),
                    record::field("requestId", &BackendGatewayBootstrapResult::request_id),
                    record::field("error", &BackendGatewayBootstrapResult::error));
};

// Makes sure the backend client holds operator.write and operator.approvals.
AsyncResult<void> ensure_backend_gateway_write_access();
AsyncResult<BackendGatewayBootstrapResult> run_backend_gateway_bootstrap_attempt(std::string token);
bool has_backend_gateway_write_access();
std::optional<std::string> find_pending_backend_gateway_request_id();

// How the scripts' outcomes read (the runners' second half).
Result<BackendGatewayBootstrapResult> read_backend_bootstrap_output(const platform::CommandOutput& out);
Result<std::string> read_approve_device_output(const platform::CommandOutput& out);

}  // namespace brontal::openclaw
