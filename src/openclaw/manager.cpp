// Placeholder until the process manager lands.
#include "openclaw/manager.hpp"

#include "app/paths.hpp"

namespace brontal::openclaw {

class ChildHandle {};

std::filesystem::path get_resource_dir() { return {}; }
std::filesystem::path get_node_path() { return {}; }
std::filesystem::path get_openclaw_project_dir() { return {}; }
std::filesystem::path get_extensions_dir() { return {}; }

OpenClawManager::OpenClawManager(std::filesystem::path config_dir) : config_dir_(std::move(config_dir)) {}
OpenClawManager::~OpenClawManager() = default;
Result<void> OpenClawManager::stop() { return {}; }
Result<bool> OpenClawManager::stop_managed_process_from_pidfile() { return false; }
Result<bool> OpenClawManager::stop_from_pidfile_path(const std::filesystem::path&) { return false; }
Result<std::vector<std::uint32_t>> OpenClawManager::force_kill_port_occupants(std::uint16_t) {
  return std::vector<std::uint32_t>{};
}
void OpenClawManager::stop_pid_force(std::uint32_t) {}
void OpenClawManager::signal_pid_unix(std::uint32_t, bool) {}
bool OpenClawManager::is_process_alive(std::uint32_t) { return false; }
bool OpenClawManager::is_installed() { return false; }
std::optional<std::uint32_t> OpenClawManager::get_pid() const { return std::nullopt; }
Result<void> OpenClawManager::write_pidfile(const ManagedProcessRecord&) const { return fail("not built"); }
void OpenClawManager::remove_pidfile(const std::filesystem::path&) {}
std::uint64_t OpenClawManager::now_ms() { return 0; }
AsyncResult<void> OpenClawManager::start(std::uint16_t) { co_return fail("not built"); }
Task<bool> OpenClawManager::is_running() { co_return false; }
AsyncResult<void> OpenClawManager::wait_for_ready(std::uint64_t) { co_return fail("Timeout waiting for OpenClaw to start"); }
AsyncResult<std::string> OpenClawManager::generate_config() { co_return fail("not built"); }
AsyncResult<void> OpenClawManager::write_user_config_with_model(std::string, std::string, std::string, std::string,
                                                                std::string, bool) {
  co_return fail("not built");
}
AsyncResult<std::string> OpenClawManager::approve_device(std::string) { co_return fail("not built"); }

}  // namespace brontal::openclaw
