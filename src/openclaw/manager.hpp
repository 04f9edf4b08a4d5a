#pragma once
// The owner of the one gateway child process, its pidfile and its stop procedures.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/record.hpp"
#include "common/runtime.hpp"

namespace brontal::openclaw {

struct ManagedProcessRecord {
  std::uint32_t pid = 0;
  std::string marker;
  std::uint64_t started_at_ms = 0;
  std::string entry;
  static constexpr auto fields =
      record::table("ManagedProcessRecord", record::field("pid", &ManagedProcessRecord::pid),
                    record::field("marker", &ManagedProcessRecord::marker),
                    record::field("started_at_ms", &ManagedProcessRecord::started_at_ms),
                    record::field("entry", &ManagedProcessRecord::entry));
};

// The pidfile's text: the four members in order, two-space indent, no final newline.
std::string pidfile_text(const ManagedProcessRecord& record);
// Reads a pidfile: an object with all four keys (others ignored, none twice) or an array of
// the four values in order.
Result<ManagedProcessRecord> parse_managed_process_record(std::string_view text);
// The pids that `lsof -t` printed: one decimal per line, blank and other lines skipped,
// ascending without duplicates.
std::vector<std::uint32_t> parse_lsof_pids(std::string_view output);
// Whether `ps e` output (command line, then the environment, blank-separated) holds the
// managed-marker variable with exactly this value. An empty marker never matches.
bool ps_output_carries_marker(std::string_view ps_output, std::string_view marker);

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
  // Whether the manager holds a child that has not ended.
  bool child_alive() const;
  Result<void> write_pidfile(const ManagedProcessRecord& record) const;
  static void remove_pidfile(const std::filesystem::path& path);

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

  // Holds an already running child of this process as this manager's gateway.
  void adopt_child(int pid);

  // Stops a manager that another one has replaced in the slot, touching nothing of the gateway
  // that replaced it: only its own child is signalled, no kill by command line, and the pidfile
  // is removed only while it still names that child. Dropping it afterwards stops nothing. Blocks.
  void retire();

 private:
  std::filesystem::path config_dir_;
  mutable std::mutex process_mutex_;
  std::unique_ptr<ChildHandle> process_;
  bool retired_ = false;
};

// The shared slot of the one manager.
struct OpenClawState {
  std::mutex mutex;
  std::unique_ptr<OpenClawManager> manager;
};

// Takes the held manager out and stops it, or stops the recorded gateway; blocks.
Result<void> stop_openclaw(OpenClawState& state);

}  // namespace brontal::openclaw
