// The gateway process manager: its records, the resource layout and the stop procedures.
#include "openclaw/manager.hpp"

#include <chrono>
#include <set>
#include <thread>

#include <spdlog/spdlog.h>

#include "common/fs.hpp"
#include "common/json.hpp"
#include "common/strings.hpp"
#include "core/paths.hpp"
#include "openclaw/child_process.hpp"
#include "openclaw/gateway_protocol.hpp"
#include "platform/system_utils.hpp"

namespace brontal::openclaw {

using platform::run_system_util;
using platform::SystemUtil;
using namespace std::chrono_literals;

namespace {

constexpr auto kPollStep = 100ms;

// For the static procedures, which have no `config_dir_` to look in.
std::filesystem::path product_pidfile() { return core::product_data_dir() / gateway::kPidfileName; }

// Polls liveness until dead or `limit` has passed, with one last test at the end.
bool wait_dead(std::uint32_t pid, std::chrono::milliseconds limit) {
  // The steady clock keeps a change of system time from stretching or cutting the wait. With a
  // limit of 500 ms there are at most about five polls, and the last test catches a death during
  // the final sleep.
  auto start = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() - start < limit) {
    if (!OpenClawManager::is_process_alive(pid)) return true;
    std::this_thread::sleep_for(kPollStep);
  }
  return !OpenClawManager::is_process_alive(pid);
}

}  // namespace

// ---------------------------------------------------------------------------- records

std::string pidfile_text(const ManagedProcessRecord& r) { return to_pretty_text(record::to_json(r)); }

// Duplicate members are refused because the record decides which process gets killed: it must name
// one pid and one marker.
Result<ManagedProcessRecord> parse_managed_process_record(std::string_view text) {
  auto value = parse_json_no_duplicates(text);
  if (!value) return fail(value.error());
  return record::read<ManagedProcessRecord>(*value);
}

// The set sorts the pids and drops repeats: "812\r\n77\n812" gives 77, 812. Lines that are not a
// number are skipped.
std::vector<std::uint32_t> parse_lsof_pids(std::string_view output) {
  std::set<std::uint32_t> pids;
  for (auto& line : split(lossy_utf8(output), '\n')) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    unsigned int pid = 0;
    if (parse_u32(trim(line), pid)) pids.insert(pid);
  }
  return {pids.begin(), pids.end()};
}

// Expects `ps` output that includes the environment. For marker "ab1" the word ending in "=ab1"
// matches and the one ending in "=ab12" does not. A marker containing a blank can never match,
// since words are split at blanks.
bool ps_output_carries_marker(std::string_view ps_output, std::string_view marker) {
  if (marker.empty()) return false;
  const std::string needle = std::string(gateway::kEnvManagedMarker) + "=" + std::string(marker);
  // Whole words only: a substring test would let an empty or shortened marker match another value.
  const std::string text = lossy_utf8(ps_output);
  constexpr std::string_view blanks = " \t\r\n";
  for (std::size_t pos = text.find_first_not_of(blanks); pos != std::string::npos;) {
    std::size_t end = text.find_first_of(blanks, pos);
    std::string_view word(text.data() + pos, (end == std::string::npos ? text.size() : end) - pos);
    if (word == needle) return true;
    if (end == std::string::npos) break;
    pos = text.find_first_not_of(blanks, end);
  }
  return false;
}

// ---------------------------------------------------------------------------- layout

std::filesystem::path get_resource_dir() { return core::resource_dir(); }

std::filesystem::path get_node_path() {
  // The fallback path is returned without a test, so a caller must check that it exists, as
  // `is_installed` does.
  auto r = get_resource_dir();
  auto shipped = r / "node" / "bin" / "node";
  if (path_exists(shipped)) return shipped;
  return r / "node-macos-arm64" / "bin" / "node";
}

std::filesystem::path get_openclaw_project_dir() {
#ifdef BRONTAL_DEV_GATEWAY_DIR
  // The development folder wins only while it exists; otherwise the packaged one is used.
  std::filesystem::path dev(BRONTAL_DEV_GATEWAY_DIR);
  if (path_exists(dev)) return dev;
#endif
  return get_resource_dir() / gateway::kPackageDirName;
}

std::filesystem::path get_extensions_dir() { return get_openclaw_project_dir() / gateway::kExtensionsDir; }

// ---------------------------------------------------------------------------- manager

OpenClawManager::OpenClawManager(std::filesystem::path config_dir) : config_dir_(std::move(config_dir)) {}

// A retired manager must not call `stop()`: having no handle, it would follow the pidfile, which
// may by then describe its successor's process.
OpenClawManager::~OpenClawManager() {
  spdlog::info("[OpenClaw] OpenClawManager drop");
  if (!retired_) (void)stop();
}

// Ends this manager's own child and nothing else, for a manager that is being replaced. Unlike
// `stop()`, it never looks for a process through the pidfile.
void OpenClawManager::retire() {
  std::unique_ptr<ChildHandle> handle;
  {
    // The lock covers only the move, so `get_pid` and `child_alive` are not held up during the
    // wait below.
    std::lock_guard lk(process_mutex_);
    handle = std::move(process_);
    retired_ = true;
  }
  if (!handle) return;
  auto pid = handle->id();
  if (pid && !handle->exited()) {
    spdlog::info("[OpenClaw] Stopping replaced process (PID: {})...", *pid);
    signal_pid_unix(*pid, true);
    (void)wait_dead(*pid, 500ms);
  }
  (void)handle->kill();
  auto pidfile = config_dir_ / gateway::kPidfileName;
  // The file goes only if it still names this child; a successor using the same directory may have
  // written its own record there.
  if (auto text = read_file(pidfile); text && pid) {
    if (auto record = parse_managed_process_record(*text); record && record->pid == *pid) remove_pidfile(pidfile);
  }
}

void OpenClawManager::adopt_child(int pid) {
  std::lock_guard lk(process_mutex_);
  process_ = std::make_unique<ChildHandle>(static_cast<pid_t>(pid));
}

bool OpenClawManager::is_installed() {
  auto node = get_node_path();
  auto entry = get_openclaw_project_dir() / gateway::kEntryFileName;
  bool node_ok = path_exists(node);
  bool entry_ok = path_exists(entry);
  spdlog::debug("[OpenClaw] is_installed check: node={} ({}), entry={} ({})", path_text(node), node_ok,
                path_text(entry), entry_ok);
  return node_ok && entry_ok;
}

std::optional<std::uint32_t> OpenClawManager::get_pid() const {
  std::lock_guard lk(process_mutex_);
  if (!process_) return std::nullopt;
  return process_->id();
}

// Turns false as soon as `stop()` or `retire()` has taken the handle, even if the child is still
// dying.
bool OpenClawManager::child_alive() const {
  std::lock_guard lk(process_mutex_);
  return process_ && !process_->exited();
}

Result<void> OpenClawManager::write_pidfile(const ManagedProcessRecord& record) const {
  std::string text;
  try {
    text = pidfile_text(record);
  } catch (const std::exception& e) {
    return fail(std::string("Failed to serialize pidfile: ") + e.what());
  }
  auto path = config_dir_ / gateway::kPidfileName;
  // Mode 0600 keeps the marker, which proves that a process is ours, readable by the owner only.
  if (auto w = write_file_atomic(path, text, 0600); !w) {
    return fail("Failed to write pidfile " + path_text(path) + ": " + w.error());
  }
  return {};
}

void OpenClawManager::remove_pidfile(const std::filesystem::path& path) {
  // The `error_code` overload does not throw on a failed removal, and a file that is already gone
  // is no error.
  std::error_code ec;
  std::filesystem::remove(path, ec);
}

bool OpenClawManager::is_process_alive(std::uint32_t pid) {
  // Signal 0 delivers nothing and only tests whether the pid can be signalled. An exited child
  // that is not yet reaped still counts as alive; a process we may not signal, or a `kill` that
  // cannot be run, counts as dead.
  auto r = run_system_util(SystemUtil::Kill, {"-0", std::to_string(pid)});
  return r && r->success();
}

// A negative pid addresses the process group led by that pid, which takes the child's own children
// along. If there is no such group, the single pid is signalled instead.
void OpenClawManager::signal_pid_unix(std::uint32_t pid, bool whole_group) {
  if (whole_group) {
    // "--" first: Debian's procps kill reads "-9 -12345" as "-9 -1 ..." and signals every process.
    auto r = run_system_util(SystemUtil::Kill, {"-9", "--", "-" + std::to_string(pid)});
    if (r && r->success()) return;
  }
  (void)run_system_util(SystemUtil::Kill, {"-9", std::to_string(pid)});
}

// Escalates step by step: the group, the single pid, each thread, then a match on the command
// line. Each later step runs only if the process outlived the earlier ones. The waits add up to
// about two seconds, and nothing is returned, so a caller that must know the outcome has to test
// the pid itself.
void OpenClawManager::stop_pid_force(std::uint32_t pid) {
  spdlog::info("[OpenClaw] Force stopping process group/PID {} with SIGKILL", pid);
  signal_pid_unix(pid, true);
  if (wait_dead(pid, 500ms)) return;
  signal_pid_unix(pid, false);
  if (wait_dead(pid, 500ms)) return;

  std::error_code ec;
  // Where there is no /proc, as on macOS, this sets `ec` and the thread step is skipped.
  std::filesystem::directory_iterator it(std::filesystem::path("/proc") / std::to_string(pid) / "task", ec);
  if (!ec) {
    for (const auto& entry : it) {
      auto name = entry.path().filename().string();
      unsigned int tid = 0;
      if (!parse_u32(name, tid)) continue;
      spdlog::info("[OpenClaw] Sending SIGKILL to thread {} of PID {}", name, pid);
      (void)run_system_util(SystemUtil::Kill, {"-9", std::to_string(tid)});
    }
  }
  (void)run_system_util(SystemUtil::Pkill, {"-9", "-f", "openclaw.*gateway"});

  auto start = std::chrono::steady_clock::now();
  for (;;) {
    if (std::chrono::steady_clock::now() - start >= 1s) {
      (void)is_process_alive(pid);
      return;
    }
    if (!is_process_alive(pid)) return;
    std::this_thread::sleep_for(kPollStep);
  }
}

// True means that a process matching the record was sent through the forced stop. False covers a
// missing or unreadable file, a text that is no record, a dead pid and a marker mismatch; of these
// only the dead pid removes the file.
Result<bool> OpenClawManager::stop_from_pidfile_path(const std::filesystem::path& path) {
  auto text = read_file(path);
  if (!text) return false;
  auto record = parse_managed_process_record(*text);
  if (!record) return false;
  if (!is_process_alive(record->pid)) {
    spdlog::info("[OpenClaw] Stale pidfile found (pid {} not alive), removing {}", record->pid, path_text(path));
    remove_pidfile(path);
    return false;
  }
  // The pid alone proves nothing, since the system may have given it to another process. The `e`
  // option adds the environment to the output, where the marker is found, and the empty title in
  // `command=` suppresses the header.
  auto ps = run_system_util(SystemUtil::Ps, {"e", "-p", std::to_string(record->pid), "-o", "command="});
  bool matches = ps && ps->success() && ps_output_carries_marker(ps->out, record->marker);
  if (matches) {
    spdlog::info("[OpenClaw] Stopping managed process from pidfile (pid={}, marker={})", record->pid,
                 record->marker);
    stop_pid_force(record->pid);
    remove_pidfile(path);
    return true;
  }
  spdlog::warn("[OpenClaw] PID {} does not match marker from pidfile, skip kill to avoid accidental termination",
               record->pid);
  return false;
}

Result<bool> OpenClawManager::stop_managed_process_from_pidfile() { return stop_from_pidfile_path(product_pidfile()); }

// Moving the handle out under the lock means that only one caller can stop the child through it; a
// later call finds none and falls back to the pidfile.
Result<void> OpenClawManager::stop() {
  std::unique_ptr<ChildHandle> handle;
  {
    std::lock_guard lk(process_mutex_);
    handle = std::move(process_);
  }
  auto pidfile = config_dir_ / gateway::kPidfileName;
  if (!handle) {
    auto r = stop_from_pidfile_path(pidfile);
    if (!r) return fail(r.error());
    if (!*r) spdlog::info("[OpenClaw] No process to stop");
    return {};
  }
  // A reaped child's pid may already name another process: never signal it.
  auto pid = handle->id();
  if (pid && !handle->exited()) {
    spdlog::info("[OpenClaw] Stopping managed process (PID: {})...", *pid);
    stop_pid_force(*pid);
    (void)handle->kill();
  } else {
    spdlog::info("[OpenClaw] Stopping process...");
    (void)handle->kill();
  }
  remove_pidfile(pidfile);
  spdlog::info("[OpenClaw] Stop flow finished for in-memory child handle");
  return {};
}

Result<std::vector<std::uint32_t>> OpenClawManager::force_kill_port_occupants(std::uint16_t port) {
  // `-t` prints bare pids and `-nP` skips name lookups. The LISTEN filter matters: without it,
  // processes merely connected to the port, this one included, would be listed and killed.
  auto r = run_system_util(SystemUtil::Lsof, {"-nP", "-tiTCP:" + std::to_string(port), "-sTCP:LISTEN"});
  if (!r) return fail("Failed to query port " + std::to_string(port) + " via lsof: " + r.error());
  // The exit status is not examined because `lsof` also exits non-zero when it finds nothing;
  // empty output means that nobody is listening.
  if (r->out.empty()) return std::vector<std::uint32_t>{};
  auto pids = parse_lsof_pids(r->out);
  if (pids.empty()) return pids;
  // No marker is checked here: every listener on the port is stopped, whoever started it. The
  // returned pids are those that were targeted, not those confirmed dead.
  for (auto pid : pids) stop_pid_force(pid);
  remove_pidfile(product_pidfile());
  return pids;
}

Result<void> stop_openclaw(OpenClawState& state) {
  // Held until the stop has finished, so code that takes this mutex to install a new manager waits
  // for the old process to be dealt with.
  std::lock_guard lk(state.mutex);
  auto manager = std::move(state.manager);
  if (!manager) {
    spdlog::info("[OpenClaw] No manager in state, trying pidfile fallback");
    auto r = OpenClawManager::stop_managed_process_from_pidfile();
    if (!r) return fail(r.error());
    if (!*r) spdlog::info("[OpenClaw] No managed pidfile process found");
    return {};
  }
  auto result = manager->stop();
  // The destructor calls `stop()` once more, but the handle is already gone, so that call only
  // consults the pidfile. `result` keeps the outcome of the first call.
  manager.reset();
  return result;
}

}  // namespace brontal::openclaw
