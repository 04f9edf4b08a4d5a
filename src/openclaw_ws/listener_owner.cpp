/*
 * Finds out which process holds the listeners on a port by matching their socket inodes against
 * the processes under `proc`. `gateway_listener_check` gathers the known gateway pids anew at each
 * call and passes them to `listener_owner`, which judges the sockets one by one and merges the
 * verdicts. A foreign holder outweighs the gateway, and the gateway outweighs an unknown one.
 */
#include "openclaw_ws/listener_owner.hpp"

#include <algorithm>
#include <mutex>

#include <unistd.h>

#include "common/fs.hpp"
#include "core/paths.hpp"
#include "openclaw/gateway_protocol.hpp"
#include "openclaw/manager.hpp"
#include "platform/socket_owner.hpp"

namespace brontal::openclaw_ws {

namespace fs = std::filesystem;

namespace {

// Climbs from `pid` through its parents until it meets a gateway pid. With gateway 700 and a
// holder 900 whose parent is 700, the first pass finds no match and moves to 700, and the second
// returns true. Pids 0 and 1 end the climb without a match.
bool is_gateway_or_below(std::uint32_t pid, const std::vector<std::uint32_t>& gateway_pids, const fs::path& proc) {
  // A bounded walk: a table being rewritten while read must not loop.
  for (int depth = 0; depth < 64 && pid > 1; ++depth) {
    if (std::find(gateway_pids.begin(), gateway_pids.end(), pid) != gateway_pids.end()) return true;
    auto parent = platform::parent_pid(pid, proc);
    if (!parent) return false;
    pid = *parent;
  }
  return false;
}

ListenerVerdict owner_of(const platform::ListeningSocket& socket, const std::vector<std::uint32_t>& gateway_pids,
                         std::uint32_t own_uid, const fs::path& proc) {
  // The known pids are tried first, which can settle the matter without looking up all holders.
  for (auto pid : gateway_pids)
    if (platform::process_holds_socket(pid, socket.inode, proc)) return {ListenerOwner::Gateway, {}};
  auto holders = platform::socket_holders(socket.inode, proc);
  // Runs through all holders before any is called foreign, so a socket shared by the gateway's
  // child and another process still counts as the gateway's.
  for (auto pid : holders)
    if (is_gateway_or_below(pid, gateway_pids, proc)) return {ListenerOwner::Gateway, {}};
  if (!holders.empty()) return {ListenerOwner::Other, "pid " + std::to_string(holders.front())};
  // No holder was found, so the socket's user is the remaining clue; if it is our own, the verdict
  // stays Unknown.
  if (socket.uid != own_uid) return {ListenerOwner::Other, "user " + std::to_string(socket.uid)};
  return {};
}

}  // namespace

ListenerVerdict listener_owner(std::uint16_t port, const std::vector<std::uint32_t>& gateway_pids,
                               std::uint32_t own_uid, const fs::path& proc) {
  ListenerVerdict out;
  for (const auto& socket : platform::loopback_listeners(port, proc)) {
    auto verdict = owner_of(socket, gateway_pids, own_uid, proc);
    // One foreign listener decides at once, even after another socket was found to be the
    // gateway's. An Unknown verdict changes nothing, and with no listener at all the result is
    // Unknown.
    if (verdict.owner == ListenerOwner::Other) return verdict;
    if (verdict.owner == ListenerOwner::Gateway) out = verdict;
  }
  return out;
}

std::vector<std::uint32_t> known_gateway_pids(openclaw::OpenClawState* state, const fs::path& pidfile,
                                              const fs::path& proc) {
  std::vector<std::uint32_t> pids;
  if (state) {
    // Never wait here: a start or stop may hold the slot for a while.
    std::unique_lock lk(state->mutex, std::try_to_lock);
    // If the lock is taken, the child is left out of this result, though the pidfile below may
    // still name it.
    if (lk && state->manager && state->manager->child_alive())
      if (auto pid = state->manager->get_pid()) pids.push_back(*pid);
  }
  if (auto text = read_file(pidfile))
    if (auto record = openclaw::parse_managed_process_record(*text))
      if (record->pid > 1 && !record->marker.empty() &&
          platform::process_env_has(record->pid, openclaw::gateway::kEnvManagedMarker, record->marker, proc))
        pids.push_back(record->pid);
  return pids;
}

ListenerCheck gateway_listener_check(std::weak_ptr<openclaw::OpenClawState> state) {
  return [state = std::move(state)](std::uint16_t port) {
    // Holds the state for the length of the check; if it is already gone, the pointer is null and
    // only the pidfile counts.
    auto held = state.lock();
    auto pids = known_gateway_pids(held.get(), core::product_data_dir() / openclaw::gateway::kPidfileName);
    return listener_owner(port, pids, static_cast<std::uint32_t>(::geteuid()));
  };
}

}  // namespace brontal::openclaw_ws
