/*
 * Finds which processes hold a listening TCP socket by joining two views of the process file
 * system. The socket tables give the inode and uid of each listener that matches a port, and the
 * links in a process's fd directory name the sockets it has open, so the inode is the key between
 * them. Two further readers give a process's parent and test its environment. Nothing is cached:
 * each call reads the files anew, and a process may end between two calls.
 */
#include "platform/socket_owner.hpp"

#include <array>
#include <charconv>
#include <cstring>
#include <string>
#include <system_error>

#include "common/fs.hpp"

namespace brontal::platform {

namespace fs = std::filesystem;

namespace {

// Compared as text with the table's state column, which is in hexadecimal.
constexpr std::string_view kListen = "0A";

// A run of blanks counts as one separator, so no word is empty. The words are views into the line
// and must not outlive its text.
std::vector<std::string_view> words(std::string_view line) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    std::size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
    if (i > start) out.push_back(line.substr(start, i - start));
  }
  return out;
}

// The whole text must be one number that fits T: "", "80x" and, for 16 bits in base 16, "10000"
// all give none.
template <class T>
std::optional<T> number(std::string_view text, int base) {
  T v{};
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v, base);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return v;
}

// The table prints each 32-bit word of the address as the kernel holds it, in host order: read
// back the same way, the bytes are the address in network order again.
std::optional<std::vector<std::uint8_t>> address_bytes(std::string_view hex) {
  // 8 digits are an IPv4 address, 32 an IPv6 one. On a little-endian machine "0100007F" becomes
  // the word 0x0100007F, whose bytes in memory are 7F 00 00 01, that is 127.0.0.1.
  if (hex.size() != 8 && hex.size() != 32) return std::nullopt;
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i < hex.size(); i += 8) {
    auto word = number<std::uint32_t>(hex.substr(i, 8), 16);
    if (!word) return std::nullopt;
    std::array<std::uint8_t, 4> b;
    std::memcpy(b.data(), &*word, 4);
    out.insert(out.end(), b.begin(), b.end());
  }
  return out;
}

// Vectors of different length are never equal, so 4-byte and 16-byte addresses share one test. The
// IPv6 loopback ::1 is not accepted, as it does not take connections to 127.0.0.1.
bool takes_loopback_v4(const std::vector<std::uint8_t>& a) {
  static const std::vector<std::uint8_t> loopback{127, 0, 0, 1}, any{0, 0, 0, 0};
  static const std::vector<std::uint8_t> mapped{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 127, 0, 0, 1};
  static const std::vector<std::uint8_t> any6(16, 0);
  return a == loopback || a == any || a == mapped || a == any6;
}

std::string socket_link(std::uint64_t inode) { return "socket:[" + std::to_string(inode) + "]"; }

bool fd_dir_holds(const fs::path& fd_dir, const std::string& link) {
  std::error_code ec;
  for (fs::directory_iterator it(fd_dir, ec), end; !ec && it != end; it.increment(ec)) {
    // Separate from ec, so a descriptor closed since the listing, or an unreadable link, skips one
    // entry and does not end the loop.
    std::error_code rec;
    auto target = fs::read_symlink(it->path(), rec);
    if (!rec && target.native() == link) return true;
  }
  return false;
}

}  // namespace

std::vector<ListeningSocket> parse_loopback_listeners(std::string_view table, bool v6, std::uint16_t port) {
  std::vector<ListeningSocket> out;
  std::size_t pos = 0;
  while (pos < table.size()) {
    std::size_t nl = table.find('\n', pos);
    std::string_view line = table.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    pos = nl == std::string_view::npos ? table.size() : nl + 1;
    auto w = words(line);
    // Columns count from 0: 1 is address:port, 3 the state, 7 the uid and 9 the inode. The heading
    // line drops out here because its state column is not the listening code.
    if (w.size() < 10 || w[3] != kListen) continue;
    auto colon = w[1].rfind(':');
    if (colon == std::string_view::npos) continue;
    // The port is hexadecimal as well: "0100007F:1F90" is port 8080.
    auto bound_port = number<std::uint16_t>(w[1].substr(colon + 1), 16);
    auto address = address_bytes(w[1].substr(0, colon));
    auto uid = number<std::uint32_t>(w[7], 10);
    auto inode = number<std::uint64_t>(w[9], 10);
    // Inode 0 is dropped, since it identifies no socket to look for among open files.
    if (!bound_port || *bound_port != port || !address || !uid || !inode || *inode == 0) continue;
    if ((address->size() == 16) != v6 || !takes_loopback_v4(*address)) continue;
    out.push_back({*inode, *uid});
  }
  return out;
}

std::vector<ListeningSocket> loopback_listeners(std::uint16_t port, const fs::path& proc) {
  std::vector<ListeningSocket> out;
  for (bool v6 : {false, true}) {
    auto text = read_file(proc / "net" / (v6 ? "tcp6" : "tcp"));
    // A table that cannot be read, such as tcp6 without IPv6, leaves the other's results standing.
    if (!text) continue;
    auto found = parse_loopback_listeners(*text, v6, port);
    out.insert(out.end(), found.begin(), found.end());
  }
  return out;
}

bool process_holds_socket(std::uint32_t pid, std::uint64_t inode, const fs::path& proc) {
  return fd_dir_holds(proc / std::to_string(pid) / "fd", socket_link(inode));
}

std::vector<std::uint32_t> socket_holders(std::uint64_t inode, const fs::path& proc) {
  std::vector<std::uint32_t> out;
  const std::string link = socket_link(inode);
  std::error_code ec;
  for (fs::directory_iterator it(proc, ec), end; !ec && it != end; it.increment(ec)) {
    // Only names that are wholly decimal are processes; entries such as "net" or "self" give no
    // number and are passed over.
    auto pid = number<std::uint32_t>(it->path().filename().native(), 10);
    if (pid && fd_dir_holds(it->path() / "fd", link)) out.push_back(*pid);
  }
  return out;
}

std::optional<std::uint32_t> parent_pid(std::uint32_t pid, const fs::path& proc) {
  auto text = read_file(proc / std::to_string(pid) / "stat");
  if (!text) return std::nullopt;
  // "pid (command) state ppid ...": the command may hold spaces and parentheses.
  auto close = text->rfind(')');
  if (close == std::string::npos) return std::nullopt;
  // Counting starts after the last parenthesis, so the command cannot shift the fields: "42 (a) b)
  // S 7 1" leaves S, 7, 1, and the parent is 7.
  auto w = words(std::string_view(*text).substr(close + 1));
  if (w.size() < 2) return std::nullopt;
  return number<std::uint32_t>(w[1], 10);
}

bool process_env_has(std::uint32_t pid, std::string_view name, std::string_view value, const fs::path& proc) {
  auto text = read_file(proc / std::to_string(pid) / "environ");
  if (!text) return false;
  std::string wanted = std::string(name) + "=" + std::string(value);
  std::string_view env = *text;
  std::size_t pos = 0;
  // Entries end with a zero byte, the last one possibly with the text. Whole entries are compared,
  // so PORT=80 does not match PORT=8080.
  while (pos < env.size()) {
    std::size_t end = env.find('\0', pos);
    if (end == std::string_view::npos) end = env.size();
    if (env.substr(pos, end - pos) == wanted) return true;
    pos = end + 1;
  }
  return false;
}

}  // namespace brontal::platform
