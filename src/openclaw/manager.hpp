#pragma once
// The owner of the one gateway child process, its pidfile and its stop procedures.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/runtime.hpp"

namespace brontal::openclaw {

inline constexpr std::uint16_t kGatewayPort = 18889;
inline constexpr const char* kPidfileName = "openclaw-gateway.pid.json";
inline constexpr const char* kManagedMarkerVar = "OPENCLAW_MANAGED_MARKER";

struct ManagedProcessRecord {
  std::uint32_t pid = 0;
  std::string marker;
  std::uint64_t started_at_ms = 0;
  std::string entry;
};

std::filesystem::path get_resource_dir();
std::filesystem::path get_node_path();
std::filesystem::path get_openclaw_project_dir();
std::filesystem::path get_extensions_dir();

class ChildHandle;  // the run time's handle of one child process

class OpenClawManager {
 public:
  explicit OpenClawManager(std::filesystem::path config_dir);
  ~OpenClawManager();  // logs, then stops its gateway
  OpenClawManager(const OpenClawManager&) = delete;
  OpenClawManager& operator=(const OpenClawManager&) = delete;

  const std::filesystem::path& config_dir() const { return config_dir_; }

  // Blocking stop procedures.
  Result<void> stop();
  static Result<bool> stop_managed_process_from_pidfile();
  static Result<bool> stop_from_pidfile_path(const std::filesystem::path& path);
  static Result<std::vector<std::uint32_t>> force_kill_port_occupants(std::uint16_t port);
  static void stop_pid_force(std::uint32_t pid);
  static void signal_pid_unix(std::uint32_t pid, bool whole_group);
  static bool is_process_alive(std::uint32_t pid);

  static bool is_installed();
  std::optional<std::uint32_t> get_pid() const;
  Result<void> write_pidfile(const ManagedProcessRecord& record) const;
  static void remove_pidfile(const std::filesystem::path& path);
  static std::uint64_t now_ms();

  // Asynchronous start and readiness.
  AsyncResult<void> start(std::uint16_t callback_port);
  static Task<bool> is_running();
  static AsyncResult<void> wait_for_ready(std::uint64_t timeout_secs);
  AsyncResult<std::string> generate_config();
  static AsyncResult<void> write_user_config_with_model(std::string provider_key, std::string model_id,
                                                        std::string model_name, std::string api_key,
                                                        std::string base_url, bool overwrite);
  // Approves a pending pairing request with the embedded approval script.
  static AsyncResult<std::string> approve_device(std::string request_id);

 private:
  std::filesystem::path config_dir_;
  mutable std::mutex process_mutex_;
  std::unique_ptr<ChildHandle> process_;
};

// The shared slot of the one manager.
struct OpenClawState {
  std::mutex mutex;
  std::unique_ptr<OpenClawManager> manager;
};

}  // namespace brontal::openclaw
