/*
 * Answers the page's requests for two URI schemes, one from embedded data and one from disk.
 * register_schemes ties each scheme to its handler: serve_app decompresses an embedded asset,
 * while serve_asset turns the address into a path, has the AssetScope resolve it, and sends the
 * file whole or one byte range of it. Each path through the handlers ends in finish, directly or
 * by way of finish_bytes or finish_status, so a request is completed once and the handler returns
 * right after.
 */
#include "shell/webkit/schemes.hpp"

#include <cstring>
#include <fstream>
#include <string>
#include <string_view>

#include <brotli/decode.h>
#include <spdlog/spdlog.h>
#include <sys/stat.h>

#include "shell/ipc.hpp"
#include "shell/mime.hpp"
#include "shell/webkit/embedded_assets.hpp"
#include "shell/webkit/gobject.hpp"

namespace brontal::shell {

namespace {

// Larger ranges are answered in pieces; media elements ask again for the rest.
constexpr std::uint64_t kMaxRangeChunk = 8ull << 20;
constexpr std::string_view kAssetPrefix = "asset://localhost/";
// Held as a std::string because the header call needs a nul-terminated C string.
const std::string kAppOriginText(kAppOrigin);

// size is announced to WebKit as the length of the stream. The response holds its own reference to
// the body, so the caller's handle may go as soon as this returns.
void finish(WebKitURISchemeRequest* req, GInputStream* body, std::uint64_t size, int status, const char* reason,
            const char* mime, const gtk::Headers& headers) {
  gtk::Object<WebKitURISchemeResponse> r =
      gtk::Object<WebKitURISchemeResponse>::adopt(webkit_uri_scheme_response_new(body, static_cast<gint64>(size)));
  webkit_uri_scheme_response_set_status(r.get(), static_cast<guint>(status), reason);
  webkit_uri_scheme_response_set_content_type(r.get(), mime);
  // The response takes a reference of its own.
  webkit_uri_scheme_response_set_http_headers(r.get(), soup_message_headers_ref(headers.get()));
  webkit_uri_scheme_request_finish_with_response(req, r.get());
}

gtk::Headers response_headers() {
  return gtk::Headers::adopt(soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE));
}

// The stream keeps a reference to the bytes, so they outlive the handle passed in.
void finish_bytes(WebKitURISchemeRequest* req, gtk::Bytes bytes, int status, const char* reason, const char* mime,
                  const gtk::Headers& headers) {
  auto s = gtk::Object<GInputStream>::adopt(g_memory_input_stream_new_from_bytes(bytes.get()));
  finish(req, s.get(), g_bytes_get_size(bytes.get()), status, reason, mime, headers);
}

// With cors set, the answer names the app's origin, so the page may read a refused asset's status
// across origins. Answers of the app scheme itself go without it.
void finish_status(WebKitURISchemeRequest* req, int status, const char* reason, const char* body, bool cors) {
  auto headers = response_headers();
  if (cors) soup_message_headers_append(headers.get(), "Access-Control-Allow-Origin", kAppOriginText.c_str());
  finish_bytes(req, gtk::Bytes::adopt(g_bytes_new(body, std::strlen(body))), status, reason,
               "text/plain; charset=utf-8", headers);
}

const EmbeddedAsset* find_embedded(std::string_view path) {
  // An empty path and the root both mean the index page; any other path must equal a table entry
  // exactly.
  if (path.empty() || path == "/") path = "/index.html";
  for (std::size_t i = 0; i < kEmbeddedAssetCount; ++i)
    if (path == kEmbeddedAssets[i].path) return &kEmbeddedAssets[i];
  return nullptr;
}

void serve_app(WebKitURISchemeRequest* req) {
  if (!is_app_origin(webkit_uri_scheme_request_get_uri(req))) return finish_status(req, 404, "Not Found", "not found", false);
  const char* path = webkit_uri_scheme_request_get_path(req);
  const EmbeddedAsset* a = find_embedded(path ? path : "/");
  if (!a) return finish_status(req, 404, "Not Found", "not found", false);
  // g_malloc(0) returns null, so an empty asset still gets one byte and the decoder a real
  // pointer.
  auto* buf = static_cast<uint8_t*>(g_malloc(a->raw_size ? a->raw_size : 1));
  // The handle takes the buffer over before decoding, so the error return below frees it too.
  auto bytes = gtk::Bytes::adopt(g_bytes_new_take(buf, a->raw_size));
  // Goes in as the buffer's capacity and comes out as the decoded length; a length other than
  // raw_size counts as corrupt.
  size_t out = a->raw_size;
  if (BrotliDecoderDecompress(a->size, reinterpret_cast<const uint8_t*>(a->data), &out, buf) !=
          BROTLI_DECODER_RESULT_SUCCESS ||
      out != a->raw_size)
    return finish_status(req, 500, "Internal Server Error", "corrupt asset", false);
  finish_bytes(req, std::move(bytes), 200, "OK", a->mime, response_headers());
}

void serve_asset(WebKitURISchemeRequest* req, const AssetScope& scope) {
  const char* uri = webkit_uri_scheme_request_get_uri(req);
  if (!uri || !std::string_view(uri).starts_with(kAssetPrefix)) return finish_status(req, 403, "Forbidden", "forbidden", true);
  // The raw path keeps the page's percent-encoding; decode it once here.
  std::string_view rest = std::string_view(uri).substr(kAssetPrefix.size());
  // The query is cut before decoding: a "?" that belongs to a file name arrives as %3F and
  // survives.
  if (auto q = rest.find_first_of("?#"); q != std::string_view::npos) rest = rest.substr(0, q);
  auto decoded = percent_decode(rest);
  if (!decoded) return finish_status(req, 403, "Forbidden", "forbidden", true);
  // The scope judges the decoded text, and from here on only the path it returned is used.
  auto resolved = scope.resolve(*decoded);
  if (!resolved) {
    spdlog::warn("[Shell] asset refused: {}", resolved.error());
    return finish_status(req, 403, "Forbidden", "forbidden", true);
  }
  struct stat st{};
  // A directory, device or pipe is answered like a missing file.
  if (::stat(resolved->c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return finish_status(req, 404, "Not Found", "not found", true);
  std::uint64_t size = static_cast<std::uint64_t>(st.st_size);

  ByteRange range;
  if (SoupMessageHeaders* h = webkit_uri_scheme_request_get_http_headers(req))
    if (const char* rh = soup_message_headers_get_one(h, "Range")) range = parse_byte_range(rh, size);
  if (range.kind == ByteRange::Kind::Unsatisfiable) return finish_status(req, 416, "Range Not Satisfiable", "", true);

  auto headers = response_headers();
  soup_message_headers_append(headers.get(), "Access-Control-Allow-Origin", kAppOriginText.c_str());
  soup_message_headers_append(headers.get(), "Access-Control-Expose-Headers", "Content-Range, Accept-Ranges");
  soup_message_headers_append(headers.get(), "Accept-Ranges", "bytes");
  std::string mime = guess_mime(resolved->string());

  if (range.kind == ByteRange::Kind::Whole) {
    auto file = gtk::Object<GFile>::adopt(g_file_new_for_path(resolved->c_str()));
    auto in = gtk::Object<GFileInputStream>::adopt(g_file_read(file.get(), nullptr, nullptr));
    if (!in) return finish_status(req, 404, "Not Found", "not found", true);
    return finish(req, G_INPUT_STREAM(in.get()), size, 200, "OK", mime.c_str(), headers);
  }
  // Bytes 0 to 20971519 of a 20 MiB file are cut to 0 to 8388607, which makes n 8388608.
  // Content-Range still gives the full size, so the page can ask on from 8388608.
  std::uint64_t last = std::min(range.last, range.first + kMaxRangeChunk - 1);
  std::uint64_t n = last - range.first + 1;
  std::string data(n, '\0');
  std::ifstream file(*resolved, std::ios::binary);
  file.seekg(static_cast<std::streamoff>(range.first));
  file.read(data.data(), static_cast<std::streamsize>(n));
  // A file that shrank after stat gives fewer bytes than the range promises, so the request fails
  // as a whole.
  if (static_cast<std::uint64_t>(file.gcount()) != n) return finish_status(req, 500, "Internal Server Error", "read failed", true);
  auto content_range = "bytes " + std::to_string(range.first) + "-" + std::to_string(last) + "/" + std::to_string(size);
  soup_message_headers_append(headers.get(), "Content-Range", content_range.c_str());
  finish_bytes(req, gtk::Bytes::adopt(g_bytes_new(data.data(), data.size())), 206, "Partial Content", mime.c_str(),
               headers);
}

}  // namespace

void register_schemes(WebKitWebContext* context, const AssetScope& scope) {
  webkit_web_context_register_uri_scheme(
      context, "app", +[](WebKitURISchemeRequest* r, gpointer) { serve_app(r); }, nullptr, nullptr);
  webkit_web_context_register_uri_scheme(
      context, "asset",
      +[](WebKitURISchemeRequest* r, gpointer scope) { serve_asset(r, *static_cast<const AssetScope*>(scope)); },
      const_cast<AssetScope*>(&scope), nullptr);
  auto* sm = webkit_web_context_get_security_manager(context);
  for (const char* scheme : {"app", "asset"}) {
    // Secure schemes do not count as mixed content, and CORS lets the app's page fetch from the
    // asset scheme, which is another origin.
    webkit_security_manager_register_uri_scheme_as_secure(sm, scheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(sm, scheme);
  }
}

}  // namespace brontal::shell
