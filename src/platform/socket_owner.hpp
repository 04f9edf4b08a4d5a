#pragma once
// Who holds a TCP socket of this machine, read from the process file system (Linux). Every
// reader answers "nothing" for what it cannot read; none of them fails.
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

namespace brontal::platform {

struct ListeningSocket {
  std::uint64_t inode = 0;
  std::uint32_t uid = 0;
  bool operator==(const ListeningSocket&) const = default;
};

// The listening sockets of one table ("net/tcp", or "net/tcp6" with `v6`) that take connections
// to 127.0.0.1 on `port`: bound to it or to every address (for IPv6 also ::ffff:127.0.0.1).
std::vector<ListeningSocket> parse_loopback_listeners(std::string_view table, bool v6, std::uint16_t port);
// Both tables of `proc`.
std::vector<ListeningSocket> loopback_listeners(std::uint16_t port, const std::filesystem::path& proc = "/proc");

// One end of an IPv4 TCP connection: the address in network byte order and the port.
struct Ipv4End {
  std::array<std::uint8_t, 4> address{};
  std::uint16_t port = 0;
};

// The user owning the socket whose own end is `self` and whose other end is `other`, from one
// table ("net/tcp", or "net/tcp6" with `v6`, where both ends are IPv4-mapped).
std::optional<std::uint32_t> parse_socket_owner(std::string_view table, bool v6, const Ipv4End& self,
                                                const Ipv4End& other);
// This machine's: asked of the kernel, else read from both of its tables; none when the socket is
// not found.
std::optional<std::uint32_t> socket_owner(const Ipv4End& self, const Ipv4End& other);

// Whether the process's open files include the socket.
bool process_holds_socket(std::uint32_t pid, std::uint64_t inode, const std::filesystem::path& proc = "/proc");
// The processes whose open files include the socket, among those this process may look into.
std::vector<std::uint32_t> socket_holders(std::uint64_t inode, const std::filesystem::path& proc = "/proc");
std::optional<std::uint32_t> parent_pid(std::uint32_t pid, const std::filesystem::path& proc = "/proc");
// Whether the process's environment holds NAME=VALUE exactly.
bool process_env_has(std::uint32_t pid, std::string_view name, std::string_view value,
                     const std::filesystem::path& proc = "/proc");

}  // namespace brontal::platform
