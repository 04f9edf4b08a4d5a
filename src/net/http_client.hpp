#pragma once
// A small blocking HTTP client over libcurl for the outside services: TLS is always verified
// against the system's trust store, proxies come from the environment (https_proxy, http_proxy,
// all_proxy, no_proxy), and every request has a time limit. A transport failure is an error;
// any HTTP status, success or not, is a response. Calls block: run them on the blocking pool.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"

namespace brontal::net {

struct HttpHeader {
  std::string name;
  std::string value;
};

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  std::vector<HttpHeader> headers;
  std::string body;  // sent when not empty or when the method is POST
  // The whole exchange; zero leaves only the connect and stall limits.
  std::chrono::milliseconds timeout{30000};
  std::chrono::milliseconds connect_timeout{15000};
  // A transfer that moves no byte for this long is abandoned; zero turns the check off.
  std::chrono::milliseconds stall_timeout{0};
  // Only https unless plain http is allowed; redirects are held to the same schemes.
  bool allow_http = false;
  bool follow_redirects = true;
  // A larger body fails the request rather than filling memory.
  std::uint64_t max_body = 16ull << 20;
  // Set from another thread to abandon the transfer.
  const std::atomic<bool>* cancel = nullptr;
};

struct HttpResponse {
  long status = 0;
  std::vector<HttpHeader> headers;  // of the final response, in the order received
  std::string body;                 // empty for a streamed success

  bool success() const { return status >= 200 && status < 300; }
  // "404 Not Found"; an unregistered code reads "599 <unknown status code>".
  std::string status_text() const;
  // The first header of the name, compared without letter case.
  const std::string* header(std::string_view name) const;
  // The media type of Content-Type in lower case, without its parameters.
  std::string media_type() const;
  // The charset parameter of Content-Type in lower case, unquoted; empty when it names none.
  std::string charset() const;
};

// The body as UTF-8 text, decoded by the charset that Content-Type names (UTF-8 when it names
// none or one this system does not know); bytes that do not decode become U+FFFD.
std::string body_text(const HttpResponse& response);

// The registered reason phrase of a status code; empty for codes without one.
std::string_view canonical_reason(long status);

Result<HttpResponse> http_request(const HttpRequest& request);

// An outside service's base address: the release one, or, in a test build, the development and
// test setting named `env_name` when it is set (then plain http is allowed, for a stand-in).
struct ServiceBase {
  std::string url;
  bool overridden = false;
};
ServiceBase service_base(const char* env_name, std::string_view release_url);

// A download: a success response's body goes to the handlers piece by piece instead of into the
// response; any other status is answered whole, as http_request does.
struct StreamHandlers {
  // Once, when a success response starts, with its Content-Length when the server gave one.
  std::function<void(std::optional<std::uint64_t> content_length)> on_start;
  // Each piece of the body as it arrives.
  std::function<void(std::string_view chunk)> on_chunk;
};

Result<HttpResponse> http_stream(const HttpRequest& request, const StreamHandlers& handlers);

}  // namespace brontal::net
