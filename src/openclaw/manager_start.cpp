// OpenClawManager, continued: starting the gateway, probing its port and writing its configuration.
#include <chrono>

#include <unistd.h>

#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/redirect_error.hpp>
#include <spdlog/spdlog.h>

#include "common/clock.hpp"
#include "common/fs.hpp"
#include "common/strings.hpp"
#include "common/uuid.hpp"
#include "core/paths.hpp"
#include "logger/logger.hpp"
#include "openclaw/child_process.hpp"
#include "openclaw/config.hpp"
#include "openclaw/gateway_protocol.hpp"
#include "openclaw/lifecycle.hpp"
#include "openclaw/manager.hpp"
#include "openclaw/model_settings.hpp"
#include "platform/process.hpp"

namespace brontal::openclaw {

using namespace std::chrono_literals;

namespace {

std::string log_file_debug_text() { return debug_quoted(path_text(logger::current_log_file_path())); }

// Writes ".openclaw.json" in `dir`, carrying over an old file's sections when it parses.
Result<void> write_config_file(const std::filesystem::path& dir, const json& fresh_in, bool carry_over) {
  std::lock_guard lock(openclaw_config_lock());
  json fresh = fresh_in;
  auto path = dir / gateway::kConfigFileName;
  if (carry_over && path_exists(path)) {
    std::optional<json> old;
    if (auto text = read_file(path)) {
      if (auto parsed = parse_json(*text); parsed && parsed->is_object()) old = std::move(*parsed);
    }
    if (old) {
      preserve_existing_config_sections(*old, fresh);
    } else {
      // Its channels and tools cannot be carried over: keep the file for the user to mend.
      auto aside = path;
      aside += ".corrupt-" + utc_time_for_file_name();
      auto moved = move_aside(path, aside);
      if (!moved) return fail("Failed to write config: " + moved.error());
      spdlog::warn("[OpenClaw] Unreadable config moved to {}", path_text(*moved));
    }
  }
  if (auto d = create_dirs(dir); !d) return fail("Failed to create config dir: " + d.error());
  std::string text;
  try {
    text = to_pretty_text(fresh);
  } catch (const std::exception& e) {
    return fail(std::string("Failed to serialize config: ") + e.what());
  }
  if (auto w = write_json_file(path, fresh); !w) return fail("Failed to write config: " + w.error());
  return {};
}

// Copies one output pipe of the gateway into the log, line by line.
Task<void> read_output(int fd, bool is_err) {
  asio::posix::stream_descriptor pipe(co_await asio::this_coro::executor, fd);
  std::string pending;
  char buf[8192];
  auto emit = [is_err](std::string line) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // Text that is not UTF-8 is skipped, but the pipe is still drained so the gateway never blocks.
    if (!is_valid_utf8(line)) return;
    if (is_err) spdlog::info("[OpenClaw:err] {}", line);
    else spdlog::info("[OpenClaw] {}", line);
  };
  for (;;) {
    boost::system::error_code ec;
    std::size_t n = co_await pipe.async_read_some(asio::buffer(buf), asio::redirect_error(asio::use_awaitable, ec));
    if (n > 0) {
      pending.append(buf, n);
      std::size_t start = 0;
      for (std::size_t nl; (nl = pending.find('\n', start)) != std::string::npos; start = nl + 1) {
        emit(pending.substr(start, nl - start));
      }
      pending.erase(0, start);
    }
    if (ec) break;
  }
  if (!pending.empty()) emit(pending);
}

}  // namespace

Task<bool> OpenClawManager::is_running() {
  using namespace asio::experimental::awaitable_operators;
  auto ex = co_await asio::this_coro::executor;
  asio::ip::tcp::socket socket(ex);
  asio::steady_timer timer(ex, 1s);
  asio::ip::tcp::endpoint ep(asio::ip::make_address_v4(gateway::kHost), gateway::kPort);
  boost::system::error_code connect_ec, timer_ec;
  socket.open(ep.protocol(), connect_ec);
  if (connect_ec) co_return false;
  set_close_on_exec(socket.native_handle());
  auto r = co_await (socket.async_connect(ep, asio::redirect_error(asio::use_awaitable, connect_ec)) ||
                     timer.async_wait(asio::redirect_error(asio::use_awaitable, timer_ec)));
  bool ok = r.index() == 0 && !connect_ec;
  boost::system::error_code ignored;
  socket.close(ignored);
  co_return ok;
}

AsyncResult<void> OpenClawManager::wait_for_ready(std::uint64_t timeout_secs) {
  co_return co_await wait_for_port(real_gateway_ops(), ReadyWait::within(std::chrono::seconds(timeout_secs)));
}

AsyncResult<std::string> OpenClawManager::generate_config() {
  auto token = generate_gateway_token();
  auto fresh = build_config_json(config_dir_ / gateway::kWorkspaceDirName, token, get_model_provider_key(), get_model_id(),
                                 get_model_name(), get_api_key(), get_base_url(), std::nullopt);
  auto dir = config_dir_;
  auto job = [dir, fresh] { return write_config_file(dir, fresh, true); };
  auto written = co_await run_blocking(std::move(job));
  if (!written) co_return fail(written.error());
  spdlog::info("[OpenClaw] Config written to: {}", debug_quoted(path_text(dir / gateway::kConfigFileName)));
  co_return token;
}

AsyncResult<void> OpenClawManager::write_user_config_with_model(std::string provider_key, std::string model_id,
                                                                std::string model_name, std::string api_key,
                                                                std::string base_url, bool overwrite) {
  auto dir = core::product_data_dir();
  auto path = dir / gateway::kConfigFileName;
  auto prepare = [dir, path, overwrite]() -> Result<bool> {
    if (auto d = create_dirs(dir); !d) return fail("Failed to create config dir: " + d.error());
    return !overwrite && path_exists(path);
  };
  auto skip = co_await run_blocking(std::move(prepare));
  if (!skip) co_return fail(skip.error());
  if (*skip) {
    spdlog::info("[OpenClaw] Config already exists, skipping write_user_config");
    co_return Result<void>{};
  }
  auto token = generate_gateway_token();
  auto fresh = build_config_json(dir / gateway::kWorkspaceDirName, token, provider_key, model_id, model_name, api_key, base_url,
                                 std::string(kLongSystemPrompt));
  auto write = [dir, fresh, overwrite] { return write_config_file(dir, fresh, overwrite); };
  auto written = co_await run_blocking(std::move(write));
  if (!written) co_return fail(written.error());
  spdlog::info("[OpenClaw] Config {} at: {}", overwrite ? "updated" : "written", debug_quoted(path_text(path)));
  co_return Result<void>{};
}

AsyncResult<void> OpenClawManager::start(std::uint16_t callback_port) {
  auto data_dir = core::product_data_dir();
  spdlog::info("========== OpenClaw Configuration ==========");
  spdlog::info("[config] Mode: {}", "Production");
  spdlog::info("[config] Node path: {}", path_text(get_node_path()));
  spdlog::info("[config] OpenClaw entry: {}", path_text(get_openclaw_project_dir() / gateway::kEntryFileName));
  spdlog::info("[config] Project dir: {}", path_text(get_openclaw_project_dir()));
  spdlog::info("[config] Config dir: {}", path_text(config_dir_));
  spdlog::info("[config] User config: {}", path_text(data_dir / gateway::kConfigFileName));
  spdlog::info("[config] Extensions dir: {}", path_text(get_extensions_dir()));
  spdlog::info("[config] Callback port: {}", callback_port);
  spdlog::info("============================================");

  {
    std::lock_guard lk(process_mutex_);
    if (process_) co_return Result<void>{};
  }

  auto node = get_node_path();
  auto project = get_openclaw_project_dir();
  auto entry = project / gateway::kEntryFileName;
  auto modules = project / gateway::kNodeModulesDir;
  if (!path_exists(node)) co_return fail("Node runtime not found: " + path_text(node));
  if (!path_exists(entry)) co_return fail("openclaw.mjs not found: " + path_text(entry));

  auto token = co_await generate_config();
  if (!token) co_return fail(token.error());

  spdlog::info("[OpenClaw] Starting via Node: {} {}", path_text(node), path_text(entry));
  spdlog::info("[OpenClaw] Config dir: {}", path_text(config_dir_));
  spdlog::info("[OpenClaw] Project dir: {}", path_text(project));

  auto extensions = get_extensions_dir();
  auto workspace = data_dir / gateway::kWorkspaceDirName;
  auto make_workspace = [workspace] { return create_dirs(workspace); };
  auto made = co_await run_blocking(std::move(make_workspace));
  if (!made) co_return fail("Failed to create workspace directory: " + made.error());
  spdlog::info("[OpenClaw] Workspace: {}", path_text(workspace));
  spdlog::info("[OpenClaw] Working directory: {}", path_text(project));

  platform::SpawnOptions opts;
  opts.program = node;
  opts.args = {path_text(entry), gateway::kGatewayArg, gateway::kPortArg, gateway::kPortText, gateway::kVerboseArg};
  opts.cwd = project;
  opts.new_process_group = true;
  opts.in = platform::Stdio::Inherit;
  opts.out = platform::Stdio::Pipe;
  opts.err = platform::Stdio::Pipe;
  auto marker = uuid_v4();
  opts.env_add = {
      {gateway::kEnvConfigPath, path_text(data_dir / gateway::kConfigFileName)},
      {gateway::kEnvHome, path_text(data_dir)},
      {gateway::kEnvStateDir, path_text(data_dir)},
      {gateway::kEnvGatewayToken, *token},
      {gateway::kEnvGatewayPort, gateway::kPortText},
      {gateway::kEnvServiceKind, "gateway"},
      {gateway::kEnvServiceMarker, "1"},
      {gateway::kEnvBundledPluginsDir, path_text(extensions)},
      {gateway::kEnvExtensionsDir, path_text(extensions)},
      {gateway::kEnvSkipUserPlugins, "1"},
      {gateway::kEnvInsecurePluginPaths, "1"},
      {gateway::kEnvNodePath, path_text(modules)},
      {gateway::kEnvNodeEnv, "production"},
      {gateway::kEnvManagedMarker, marker},
  };

  auto spawned = platform::spawn_process(opts);
  if (!spawned) co_return fail("Failed to start OpenClaw: " + spawned.error());
  auto handle = std::make_unique<ChildHandle>(spawned->pid);
  auto pid = handle->id();
  if (pid) spdlog::info("[OpenClaw] Process started (PID: Some({}))", *pid);
  else spdlog::info("[OpenClaw] Process started (PID: None)");
  if (!pid) {
    ::close(spawned->stdout_fd);
    ::close(spawned->stderr_fd);
    co_return fail("Failed to read OpenClaw child PID");
  }

  ManagedProcessRecord record{*pid, marker, wall_clock_ms(), path_text(entry)};
  auto persist = [this, record] { return write_pidfile(record); };
  auto pidfile = co_await run_blocking(std::move(persist));
  if (!pidfile) {
    spdlog::error("[OpenClaw] Failed to persist pidfile: {}", pidfile.error());
    auto id = *pid;
    auto force_stop = [id] { stop_pid_force(id); };
    co_await run_blocking(std::move(force_stop));
    ::close(spawned->stdout_fd);
    ::close(spawned->stderr_fd);
    co_return fail(pidfile.error());
  }
  spdlog::info("[OpenClaw] pidfile written: pid={}, marker={}", *pid, marker);
  spdlog::info("[OpenClaw] Log file: {}", log_file_debug_text());

  auto ex = co_await asio::this_coro::executor;
  asio::co_spawn(ex, read_output(spawned->stdout_fd, false), asio::detached);
  asio::co_spawn(ex, read_output(spawned->stderr_fd, true), asio::detached);

  std::unique_ptr<ChildHandle> previous;
  {
    std::lock_guard lk(process_mutex_);
    previous = std::move(process_);
    process_ = std::move(handle);
  }
  co_return Result<void>{};
}

}  // namespace brontal::openclaw
