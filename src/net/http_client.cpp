#include "net/http_client.hpp"

#include <cerrno>
#include <cstdlib>
#include <mutex>

#include <iconv.h>
#include <sys/socket.h>

#include <curl/curl.h>

#include "common/strings.hpp"

namespace brontal::net {

namespace {

// The result is a view into the caller's memory, so it must not outlive that text. Blank input
// gives an empty view.
std::string_view trim_ascii(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r' || s.front() == '\n'))
    s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

void global_init() {
  static std::once_flag once;
  // libcurl's global setup must be complete before a handle is made; `call_once` makes concurrent
  // first requests wait for it.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Sockets are made close-on-exec at once: a child started meanwhile must not keep one.
curl_socket_t open_socket(void*, curlsocktype, curl_sockaddr* a) {
  return ::socket(a->family, a->socktype | SOCK_CLOEXEC, a->protocol);
}

// Owns the handle and the header list. libcurl keeps only a pointer to the list, so both have to
// live until the transfer ends.
struct CurlHandle {
  CURL* h = curl_easy_init();
  curl_slist* headers = nullptr;
  ~CurlHandle() {
    curl_slist_free_all(headers);
    if (h) curl_easy_cleanup(h);
  }
};

// The state of one exchange, passed to the callbacks as their user pointer. It borrows the
// request, handlers and handle, so all of them must outlive the transfer.
struct Transfer {
  const HttpRequest& request;
  const StreamHandlers* stream;
  CURL* h;
  HttpResponse response;
  bool started = false;
  std::uint64_t received = 0;
  std::string error;  // ours, when a callback stopped the transfer

  long current_status() const {
    long code = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &code);
    return code;
  }
  // libcurl reports -1 when the server gave no length, which becomes an empty optional rather than
  // a size.
  std::optional<std::uint64_t> content_length() const {
    curl_off_t n = -1;
    if (curl_easy_getinfo(h, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &n) != CURLE_OK || n < 0) return std::nullopt;
    return static_cast<std::uint64_t>(n);
  }
  // A size equal to the limit passes: with the default of 16777216 bytes, 16777217 is the first
  // size refused. The message set here is what `perform` returns.
  bool too_large(std::uint64_t n) {
    if (n <= request.max_body) return false;
    error = "the response is larger than " + std::to_string(request.max_body) + " bytes";
    return true;
  }
  // A declared length over the limit is refused before `on_start` runs, so the handlers hear
  // nothing of such a download.
  bool start_stream() {
    started = true;
    auto length = content_length();
    if (length && too_large(*length)) return false;
    if (stream->on_start) stream->on_start(length);
    return true;
  }
};

size_t on_header(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string_view line(data, size * n);
  // Each response of the exchange (redirects, a proxy's CONNECT answer) starts with its status
  // line; only the last one's headers are kept.
  if (line.starts_with("HTTP/")) {
    t->response.headers.clear();
    t->response.body.clear();
  } else if (auto colon = line.find(':'); colon != std::string_view::npos && colon > 0) {
    t->response.headers.push_back(
        {std::string(trim_ascii(line.substr(0, colon))), std::string(trim_ascii(line.substr(colon + 1)))});
  }
  // Any other count would make libcurl abort the transfer, so lines that are not stored, such as
  // the blank one ending the headers, are also reported as consumed.
  return size * n;
}

size_t on_body(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t len = size * n;
  // Asked of libcurl because `response.status` is filled in only after the transfer.
  long status = t->current_status();
  if (t->stream && status >= 200 && status < 300) {
    if (!t->started && !t->start_stream()) return 0;
    // Counted apart from the declared length, which may be missing. The piece that crosses the
    // limit is not handed on, but earlier pieces already have been.
    t->received += len;
    if (t->too_large(t->received)) return 0;
    if (t->stream->on_chunk) t->stream->on_chunk(std::string_view(data, len));
    return len;
  }
  // Checked before appending, so the stored body never grows past the limit. Returning 0 for a
  // non-empty piece makes libcurl stop with a write error.
  if (t->too_large(t->response.body.size() + len)) return 0;
  t->response.body.append(data, len);
  return len;
}

// A nonzero result makes libcurl abandon the transfer.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  if (t->request.cancel && t->request.cancel->load()) {
    t->error = "the transfer was cancelled";
    return 1;
  }
  return 0;
}

Result<HttpResponse> perform(const HttpRequest& request, const StreamHandlers* stream) {
  global_init();
  CurlHandle c;
  if (!c.h) return fail("cannot start an HTTP request");
  CURL* h = c.h;
  Transfer t{request, stream, h};
  char errbuf[CURL_ERROR_SIZE] = {0};

  curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_OPENSOCKETFUNCTION, open_socket);
  // Only web addresses: a file:// or other scheme from outside never reaches libcurl's other
  // protocols, neither directly nor through a redirect.
  const char* schemes = request.allow_http ? "http,https" : "https";
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, schemes);
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, schemes);
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, request.follow_redirects ? 1L : 0L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(h, CURLOPT_PROXY_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_PROXY_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connect_timeout.count()));
  if (request.stall_timeout.count() > 0) {
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, static_cast<long>((request.stall_timeout.count() + 999) / 1000));
  }

  if (request.method == "POST") {
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    // libcurl would otherwise hold back a large body for a 100-continue answer.
    c.headers = curl_slist_append(c.headers, "Expect:");
  } else if (request.method == "HEAD") {
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  } else if (request.method != "GET") {
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
  if (request.method == "POST" || !request.body.empty()) {
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data());
  }
  for (const auto& header : request.headers)
    c.headers = curl_slist_append(c.headers, (header.name + ": " + header.value).c_str());
  if (c.headers) curl_easy_setopt(h, CURLOPT_HTTPHEADER, c.headers);

  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
  if (request.cancel) {
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &t);
  }

  CURLcode rc = curl_easy_perform(h);
  if (rc != CURLE_OK) {
    if (!t.error.empty()) return fail(t.error);
    std::string text = errbuf[0] ? std::string(trim_ascii(errbuf)) : std::string(curl_easy_strerror(rc));
    return fail(text);
  }
  t.response.status = t.current_status();
  if (stream && t.response.success() && !t.started && !t.start_stream()) return fail(t.error);
  return std::move(t.response);
}

}  // namespace

// The views point at string literals and stay valid for the whole run of the program.
std::string_view canonical_reason(long status) {
  switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 102: return "Processing";
    case 103: return "Early Hints";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non-Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 207: return "Multi-Status";
    case 208: return "Already Reported";
    case 226: return "IM Used";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 418: return "I'm a teapot";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Entity";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 425: return "Too Early";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    default: return {};
  }
}

std::string HttpResponse::status_text() const {
  auto reason = canonical_reason(status);
  return std::to_string(status) + " " + (reason.empty() ? std::string("<unknown status code>") : std::string(reason));
}

// The pointer leads into `headers` and is valid only while that list is unchanged and the response
// exists; null means no such header.
const std::string* HttpResponse::header(std::string_view name) const {
  auto wanted = ascii_lower(name);
  for (const auto& h : headers)
    if (ascii_lower(h.name) == wanted) return &h.value;
  return nullptr;
}

std::string HttpResponse::media_type() const {
  const std::string* value = header("Content-Type");
  if (!value) return {};
  std::string_view v(*value);
  // "Text/HTML; charset=UTF-8" gives "text/html". Without a semicolon `find` yields npos and the
  // whole value is taken.
  return ascii_lower(trim_ascii(v.substr(0, v.find(';'))));
}

std::string HttpResponse::charset() const {
  const std::string* value = header("Content-Type");
  if (!value) return {};
  auto parts = split(*value, ';');
  // Starts at 1 because the first part is the media type itself. A second part of `
  // Charset="UTF-8"` yields "utf-8".
  for (std::size_t i = 1; i < parts.size(); ++i) {
    std::string_view p(parts[i]);
    auto eq = p.find('=');
    if (eq == std::string_view::npos || ascii_lower(trim_ascii(p.substr(0, eq))) != "charset") continue;
    auto v = trim_ascii(p.substr(eq + 1));
    // The length test keeps a lone quote mark from counting as both ends, where the size minus 2
    // would wrap around.
    if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
    return ascii_lower(v);
  }
  return {};
}

Result<HttpResponse> http_request(const HttpRequest& request) { return perform(request, nullptr); }

// The handlers are only borrowed; they run on the calling thread before this returns.
Result<HttpResponse> http_stream(const HttpRequest& request, const StreamHandlers& handlers) {
  return perform(request, &handlers);
}

std::string body_text(const HttpResponse& response) {
  std::string charset = response.charset();
  if (charset.empty() || charset == "utf-8" || charset == "utf8") return lossy_utf8(response.body);
  iconv_t cd = ::iconv_open("UTF-8", charset.c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) return lossy_utf8(response.body);
  std::string out;
  // `iconv` takes a pointer to non-const input, so it works on a copy of the body.
  std::string in = response.body;
  char* src = in.data();
  std::size_t left = in.size();
  char buf[4096];
  while (left > 0) {
    char* dst = buf;
    std::size_t room = sizeof buf;
    std::size_t r = ::iconv(cd, &src, &left, &dst, &room);
    // Appended before the result is checked, because `iconv` may have converted part of the input
    // before it reports an error.
    out.append(buf, dst - buf);
    if (r == static_cast<std::size_t>(-1)) {
      // Only the 4096-byte buffer was full; `src` and `left` have already moved on, so the next
      // round continues from there.
      if (errno == E2BIG) continue;
      // A byte the charset cannot map, or a sequence cut at the end: one replacement, go on.
      out += "\xEF\xBF\xBD";
      // Stepping over one byte guarantees progress, so the loop ends even when nothing in the
      // input can be converted.
      ++src;
      --left;
    }
  }
  ::iconv_close(cd);
  return lossy_utf8(out);
}

ServiceBase service_base(const char* env_name, std::string_view release_url) {
#ifdef BRONTAL_AUTOMATION
  // A variable that is set but empty counts as unset and leaves the release address in use.
  if (const char* v = std::getenv(env_name); v && *v) return {v, true};
#else
  (void)env_name;
#endif
  return {std::string(release_url), false};
}

}  // namespace brontal::net
