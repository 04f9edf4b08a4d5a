/*
 * Starts a Node script with its configuration as an argument and keeps a growing list of the JSON
 * values it prints. A reader thread parses the child's stdout line by line, appends to the list
 * under one mutex and wakes the waiters. The constructor waits for a line that carries the port,
 * after which tests connect to the address, send commands over stdin and query or wait on the
 * list. Stopping kills the child first, which ends the reader.
 */
#pragma once
// Runs a Node peer of the tests (by default tests/client/peer.mjs, a scriptable gateway) and
// collects the JSON lines it prints.
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "common/async_sync.hpp"
#include "common/json.hpp"
#include "platform/process.hpp"
#include "support/run_task.hpp"

namespace brontal::test {

// From the build, not __FILE__: with a ccache base directory __FILE__ is relative.
inline std::filesystem::path test_source_dir() { return BRONTAL_TEST_SOURCE_DIR; }
inline std::filesystem::path peer_script() { return test_source_dir() / "client" / "peer.mjs"; }

class PeerProcess {
 public:
  explicit PeerProcess(const json& config, const std::filesystem::path& script = peer_script()) {
    platform::SpawnOptions o;
    o.program = "node";
    o.args = {script.string(), config.dump()};
    o.in = platform::Stdio::Pipe;
    o.err = platform::Stdio::Inherit;
    auto p = platform::spawn_process(o);
    if (!p) throw std::runtime_error("cannot start the peer: " + p.error());
    proc_ = *p;
    reader_ = std::thread([this] { read_lines(); });
    // wait_for takes m_ itself, so the lock for reading the port is taken only afterwards.
    wait_for([](const json& l) { return l.contains("port"); }, std::chrono::seconds(10));
    std::lock_guard lk(m_);
    for (auto& l : lines_)
      if (l.contains("port")) port_ = l["port"].get<int>();
  }
  ~PeerProcess() { stop(); }

  // The order matters: the child's death closes its end of stdout, so the blocked read returns and
  // the join can finish. stdout_fd is closed only after that, or the reader could use a closed or
  // reused descriptor. A second call finds nothing left to do.
  void stop() {
    if (proc_.pid > 0) {
      ::kill(proc_.pid, SIGKILL);
      ::waitpid(proc_.pid, nullptr, 0);
      proc_.pid = -1;
    }
    if (proc_.stdin_fd >= 0) ::close(std::exchange(proc_.stdin_fd, -1));
    if (reader_.joinable()) reader_.join();
    if (proc_.stdout_fd >= 0) ::close(std::exchange(proc_.stdout_fd, -1));
  }

  int port() const { return port_; }
  std::string url() const { return "ws://127.0.0.1:" + std::to_string(port_); }

  void command(const json& cmd) {
    std::string line = cmd.dump() + "\n";
    (void)!::write(proc_.stdin_fd, line.data(), line.size());
  }

  std::vector<json> lines() const {
    std::lock_guard lk(m_);
    return lines_;
  }
  // Requests the peer received with this method, in order.
  std::vector<json> requests(const std::string& method) const {
    std::vector<json> out;
    for (auto& l : lines())
      if (l.contains("recv") && l["recv"].value("method", "") == method) out.push_back(l["recv"]);
    return out;
  }
  size_t count(const std::string& key) const {
    size_t n = 0;
    for (auto& l : lines()) n += l.contains(key);
    return n;
  }

  // Counts over the whole list, including lines that came before the call, so waiting for a second
  // match needs times = 2. The predicate runs with m_ held and must not call lines() or count().
  bool wait_for(const std::function<bool(const json&)>& pred, std::chrono::milliseconds limit,
                size_t times = 1) {
    std::unique_lock lk(m_);
    return cv_.wait_for(lk, limit, [&] {
      size_t n = 0;
      for (auto& l : lines_) n += pred(l);
      return n >= times;
    });
  }
  bool wait_request(const std::string& method, std::chrono::milliseconds limit, size_t times = 1) {
    return wait_for([&](const json& l) { return l.contains("recv") && l["recv"].value("method", "") == method; },
                    limit, times);
  }

 private:
  void read_lines() {
    std::string buf;
    char chunk[65536];
    for (;;) {
      ssize_t n = ::read(proc_.stdout_fd, chunk, sizeof chunk);
      if (n <= 0) return;
      buf.append(chunk, static_cast<size_t>(n));
      size_t pos;
      // A read can end in the middle of a line; the rest stays in buf until its newline arrives.
      while ((pos = buf.find('\n')) != std::string::npos) {
        // The false turns off exceptions, so output that is not JSON is skipped.
        auto parsed = json::parse(buf.substr(0, pos), nullptr, false);
        buf.erase(0, pos + 1);
        if (parsed.is_discarded()) continue;
        std::lock_guard lk(m_);
        lines_.push_back(std::move(parsed));
        cv_.notify_all();
      }
    }
  }

  platform::SpawnedProcess proc_;
  std::thread reader_;
  mutable std::mutex m_;
  std::condition_variable cv_;
  std::vector<json> lines_;
  int port_ = 0;
};


// Polls a condition until it holds or the limit passes.
inline bool eventually(const std::function<bool()>& cond, std::chrono::milliseconds limit) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (cond()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // One last look, for a condition that came true during the final sleep.
  return cond();
}

}  // namespace brontal::test
