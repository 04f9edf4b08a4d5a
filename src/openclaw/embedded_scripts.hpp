#pragma once
// The two Node programs run with "node -e": every input comes from the environment.
namespace brontal::openclaw {

// Connects once as the gateway's backend client; prints {"ok":...,"requestId"?,"error"?}.
extern const char* const kBackendBootstrapScript;
// Approves one pairing request; prints {"requestId","deviceId","scopes"}, or exits 2 / 3.
extern const char* const kApproveDeviceScript;

}  // namespace brontal::openclaw
