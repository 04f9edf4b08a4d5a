/*
 * Reads the machine's id from one of two configured files and brings it into one form, upper-case
 * hex in dashed groups. `read_machine_id` copies the paths under the mutex and reads the files
 * without it. Each file goes through `read_source`, which trims the text and has `as_uuid` check
 * it.
 */
#include "platform/machine_id.hpp"

#include <cctype>
#include <mutex>

#include "common/fs.hpp"
#include "common/strings.hpp"

namespace brontal::platform {

namespace {

std::mutex g_mutex;
MachineIdSources g_sources;

// True for an empty text as well, so the caller checks the length first.
bool is_hex(std::string_view s) {
  for (char c : s)
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  return true;
}

std::string upper(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Accepts "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx" or 32 bare hex digits.
Result<std::string> as_uuid(std::string_view text) {
  std::string hex;
  // Dashes are dropped only at these four places; one anywhere else stays in the text and fails
  // the hex check.
  if (text.size() == 36 && text[8] == '-' && text[13] == '-' && text[18] == '-' && text[23] == '-') {
    for (size_t i = 0; i < text.size(); ++i)
      if (i != 8 && i != 13 && i != 18 && i != 23) hex += text[i];
  } else {
    hex = std::string(text);
  }
  if (hex.size() != 32 || !is_hex(hex)) return fail("not a machine id: " + std::string(text));
  hex = upper(hex);
  // For example, "0123456789abcdef0123456789abcdef" becomes
  // "01234567-89AB-CDEF-0123-456789ABCDEF".
  return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) + "-" +
         hex.substr(20);
}

Result<std::string> read_source(const std::filesystem::path& path) {
  auto text = read_file(path);
  if (!text) return fail(path_text(path) + ": " + text.error());
  // Trimmed first, since a trailing line break would make 32 digits 33 characters and fail the
  // length check.
  return as_uuid(trim(*text));
}

}  // namespace

MachineIdSources machine_id_sources() {
  std::lock_guard lk(g_mutex);
  return g_sources;
}

void set_machine_id_sources(MachineIdSources sources) {
  std::lock_guard lk(g_mutex);
  g_sources = std::move(sources);
}

Result<std::string> read_machine_id() {
  auto sources = machine_id_sources();
  // An unreadable file and a malformed id both lead to the second source; if that fails too, only
  // its error is reported.
  if (auto id = read_source(sources.product_uuid)) return id;
  return read_source(sources.machine_id);
}

}  // namespace brontal::platform
