/*
 * Reads the sign-in fields one at a time and returns the first error as it stands.
 */
#include "app/init_params.hpp"

namespace brontal::app {

Result<InitParams> decode_init_params(const json& value) {
  auto r = RecordReader::open(value, "InitParams", {"user_id", "device_id", "token", "gateway_url"});
  if (!r) return fail(r.error());
  InitParams p;
  // Once the record opens, the order decides which error the caller sees: with both user_id and
  // token bad, only the user_id error comes back.
  auto user = r->req_u64("user_id");
  if (!user) return fail(user.error());
  auto device = r->req_u64("device_id");
  if (!device) return fail(device.error());
  auto token = r->req_string("token");
  if (!token) return fail(token.error());
  auto url = r->req_string("gateway_url");
  if (!url) return fail(url.error());
  p.user_id = *user;
  p.device_id = *device;
  p.token = std::move(*token);
  p.gateway_url = std::move(*url);
  return p;
}

}  // namespace brontal::app
