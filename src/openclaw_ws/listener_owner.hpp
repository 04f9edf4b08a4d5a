#pragma once
// Whose is the listener on the gateway's port: the client sends the gateway token and its signed
// device block only to the gateway this application runs (or that the pidfile names).
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace brontal::openclaw {
struct OpenClawState;
}

namespace brontal::openclaw_ws {

enum class ListenerOwner { Gateway, Other, Unknown };

struct ListenerVerdict {
  ListenerOwner owner = ListenerOwner::Unknown;
  std::string holder;  // for another's: "pid N" or "user N"
  bool operator==(const ListenerVerdict&) const = default;
};

// For the listeners that take connections to 127.0.0.1:port: another's when one of them is held
// by a process that is neither one of `gateway_pids` nor below one, or belongs to another user
// (the gateway runs as this one); else the gateway's when one of them is held by it; else unknown.
ListenerVerdict listener_owner(std::uint16_t port, const std::vector<std::uint32_t>& gateway_pids,
                               std::uint32_t own_uid, const std::filesystem::path& proc = "/proc");

// The gateway processes this application knows: the child it holds, and the pidfile's process when
// that carries the pidfile's marker.
std::vector<std::uint32_t> known_gateway_pids(openclaw::OpenClawState* state, const std::filesystem::path& pidfile,
                                              const std::filesystem::path& proc = "/proc");

// Blocking; the client runs it off its strand.
using ListenerCheck = std::function<ListenerVerdict(std::uint16_t port)>;
// The check of the application's client, against the gateway processes it knows.
ListenerCheck gateway_listener_check(std::weak_ptr<openclaw::OpenClawState> state);

}  // namespace brontal::openclaw_ws
