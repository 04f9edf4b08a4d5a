#include "platform/socket_owner.hpp"

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <string>
#include <system_error>

#include "common/fs.hpp"

namespace brontal::platform {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kListen = "0A";
// A closed connection's remains: the kernel lists them without their owner.
constexpr std::string_view kTimeWait = "06";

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

// One row of a socket table, as far as the readers here look at it.
struct Row {
  std::vector<std::uint8_t> local;
  std::uint16_t local_port = 0;
  std::vector<std::uint8_t> remote;
  std::uint16_t remote_port = 0;
  std::string_view state;
  std::uint32_t uid = 0;
  std::uint64_t inode = 0;
};

std::optional<std::pair<std::vector<std::uint8_t>, std::uint16_t>> end_of(std::string_view text) {
  auto colon = text.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  auto port = number<std::uint16_t>(text.substr(colon + 1), 16);
  auto address = address_bytes(text.substr(0, colon));
  if (!port || !address) return std::nullopt;
  return std::pair{std::move(*address), *port};
}

std::optional<Row> parse_row(std::string_view line) {
  auto w = words(line);
  if (w.size() < 10) return std::nullopt;
  auto local = end_of(w[1]);
  auto remote = end_of(w[2]);
  auto uid = number<std::uint32_t>(w[7], 10);
  auto inode = number<std::uint64_t>(w[9], 10);
  if (!local || !remote || !uid || !inode) return std::nullopt;
  return Row{std::move(local->first), local->second, std::move(remote->first), remote->second, w[3], *uid, *inode};
}

// Calls fn for each row of a table that reads as one.
template <class Fn>
void each_row(std::string_view table, Fn&& fn) {
  std::size_t pos = 0;
  while (pos < table.size()) {
    std::size_t nl = table.find('\n', pos);
    std::string_view line = table.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    pos = nl == std::string_view::npos ? table.size() : nl + 1;
    if (auto row = parse_row(line)) fn(*row);
  }
}

std::vector<std::uint8_t> table_form(const Ipv4End& end, bool v6) {
  std::vector<std::uint8_t> out(v6 ? 16 : 4, 0);
  if (v6) out[10] = out[11] = 0xff;
  std::copy(end.address.begin(), end.address.end(), out.end() - 4);
  return out;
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
  each_row(table, [&](const Row& row) {
    if (row.state != kListen || row.local_port != port || row.inode == 0) return;
    if ((row.local.size() == 16) != v6 || !takes_loopback_v4(row.local)) return;
    out.push_back({row.inode, row.uid});
  });
  return out;
}

std::optional<std::uint32_t> parse_socket_owner(std::string_view table, bool v6, const Ipv4End& self,
                                                const Ipv4End& other) {
  const auto self_address = table_form(self, v6), other_address = table_form(other, v6);
  std::optional<std::uint32_t> out;
  each_row(table, [&](const Row& row) {
    if (out || row.state == kListen || row.state == kTimeWait) return;
    if (row.local_port == self.port && row.remote_port == other.port && row.local == self_address &&
        row.remote == other_address)
      out = row.uid;
  });
  return out;
}

namespace {

// The kernel's answer for the one socket (sock_diag): a lookup, not a table of every socket, so
// its cost does not grow with their number. None when it finds no such connection, and when it
// cannot be asked (it answers "not found" too when its TCP diagnostics are missing).
std::optional<std::uint32_t> diag_owner(const Ipv4End& self, const Ipv4End& other) {
  constexpr unsigned kTcpListen = 10;  // the kernel's TCP_LISTEN
  int fd = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
  if (fd < 0) return std::nullopt;
  struct {
    nlmsghdr header;
    inet_diag_req_v2 request;
  } query{};
  query.header.nlmsg_len = sizeof query;
  query.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  query.header.nlmsg_flags = NLM_F_REQUEST;
  query.request.sdiag_family = AF_INET;
  query.request.sdiag_protocol = IPPROTO_TCP;
  query.request.idiag_states = ~(1u << kTcpListen);
  query.request.id.idiag_sport = htons(self.port);
  query.request.id.idiag_dport = htons(other.port);
  std::memcpy(query.request.id.idiag_src, self.address.data(), 4);
  std::memcpy(query.request.id.idiag_dst, other.address.data(), 4);
  query.request.id.idiag_cookie[0] = query.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  std::optional<std::uint32_t> out;
  alignas(nlmsghdr) std::array<char, 1024> reply;
  if (::sendto(fd, &query, sizeof query, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) ==
      static_cast<ssize_t>(sizeof query)) {
    auto n = ::recv(fd, reply.data(), reply.size(), 0);
    const auto* h = reinterpret_cast<const nlmsghdr*>(reply.data());
    if (n >= static_cast<ssize_t>(sizeof(nlmsghdr)) && NLMSG_OK(h, static_cast<unsigned>(n)) &&
        h->nlmsg_type == SOCK_DIAG_BY_FAMILY && h->nlmsg_len >= NLMSG_LENGTH(sizeof(inet_diag_msg))) {
      const auto* msg = static_cast<const inet_diag_msg*>(NLMSG_DATA(h));
      // The lookup falls back to a listener on the port: only the connection itself counts.
      if (msg->id.idiag_sport == htons(self.port) && msg->id.idiag_dport == htons(other.port) &&
          std::memcmp(msg->id.idiag_src, self.address.data(), 4) == 0 &&
          std::memcmp(msg->id.idiag_dst, other.address.data(), 4) == 0 && msg->idiag_state != kTcpListen)
        out = msg->idiag_uid;
    }
  }
  ::close(fd);
  return out;
}

}  // namespace

std::optional<std::uint32_t> socket_owner(const Ipv4End& self, const Ipv4End& other) {
  if (auto uid = diag_owner(self, other)) return uid;
  // A kernel without socket diagnostics still lists every socket in its tables.
  for (bool v6 : {false, true}) {
    auto text = read_file(fs::path("/proc/net") / (v6 ? "tcp6" : "tcp"));
    if (!text) continue;
    if (auto uid = parse_socket_owner(*text, v6, self, other)) return uid;
  }
  return std::nullopt;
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
