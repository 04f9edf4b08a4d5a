#pragma once
// The backend link's address: the base address, "/ws/connect" and the sign-in as query values.
#include <cstdint>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace brontal::websocket {

// "{base}/ws/connect?user_id={}&device_id={}&token={}"; the base is taken as given and the
// token percent-encoded (unchanged for letters, digits and "-._~").
std::string build_link_address(std::string_view gateway_url, std::uint64_t user_id, std::uint64_t device_id,
                               std::string_view token);

// The address as logged: the token's value masked.
std::string masked_link_address(std::string_view gateway_url, std::uint64_t user_id, std::uint64_t device_id,
                                std::string_view token);

// Every character but the unreserved ones as %XX.
std::string percent_encode(std::string_view value);

// The text with every plain or percent-encoded copy of the token masked, for error lines.
std::string redact_token(std::string text, std::string_view token);

// Plain ws:// would send the token in the clear, so it is taken only for this machine;
// wss:// for any host. The error names the address with the token masked by the caller.
Result<void> check_link_scheme(std::string_view address);

}  // namespace brontal::websocket
