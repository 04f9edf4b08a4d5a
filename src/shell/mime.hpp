/*
 * Maps a path to a content type by the text after its last dot, ignoring case. Only the path is
 * looked at, not the file's content; a missing or unlisted extension gives the generic binary
 * type.
 */
#pragma once
// Content types by file extension, shared by the asset embedder and the asset protocol.
#include <algorithm>
#include <cctype>
#include <string>
#include <string_view>

namespace brontal::shell {

inline std::string guess_mime(std::string_view path) {
  auto dot = path.rfind('.');
  auto slash = path.rfind('/');
  // The dot must come after the last slash. In "/a.b/readme" the dot is at 2 and the slash at 4,
  // so the file has no extension.
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash))
    return "application/octet-stream";
  std::string ext(path.substr(dot + 1));
  // Taken as unsigned char because tolower() is undefined for negative values, which bytes above
  // 0x7f can be.
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  struct Entry {
    const char* ext;
    const char* mime;
  };
  // Keys are lower case and without the dot, as the extension is lowered before the comparison;
  // "PNG" finds "png".
  static constexpr Entry table[] = {
      {"html", "text/html"},        {"htm", "text/html"},          {"js", "text/javascript"},
      {"mjs", "text/javascript"},   {"css", "text/css"},           {"json", "application/json"},
      {"map", "application/json"},  {"svg", "image/svg+xml"},      {"png", "image/png"},
      {"jpg", "image/jpeg"},        {"jpeg", "image/jpeg"},        {"gif", "image/gif"},
      {"webp", "image/webp"},       {"avif", "image/avif"},        {"bmp", "image/bmp"},
      {"ico", "image/x-icon"},      {"icns", "image/icns"},        {"woff", "font/woff"},
      {"woff2", "font/woff2"},      {"ttf", "font/ttf"},           {"otf", "font/otf"},
      {"txt", "text/plain"},        {"md", "text/markdown"},       {"csv", "text/csv"},
      {"pdf", "application/pdf"},   {"wasm", "application/wasm"},  {"mp3", "audio/mpeg"},
      {"m4a", "audio/mp4"},         {"aac", "audio/aac"},          {"wav", "audio/wav"},
      {"ogg", "audio/ogg"},         {"oga", "audio/ogg"},          {"opus", "audio/opus"},
      {"flac", "audio/flac"},       {"mp4", "video/mp4"},          {"m4v", "video/mp4"},
      {"webm", "video/webm"},       {"ogv", "video/ogg"},          {"mov", "video/quicktime"},
  };
  for (const auto& e : table)
    if (ext == e.ext) return e.mime;
  // A path ending in a dot also arrives here, with an empty extension.
  return "application/octet-stream";
}

}  // namespace brontal::shell
