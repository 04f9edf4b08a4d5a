#pragma once
// What the gateway benches share: the scripted peer of tests/client on an ephemeral port, the
// gateway client on a run time of its own, and percentiles.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "common/json.hpp"
#include "common/runtime.hpp"
#include "core/app_handle.hpp"
#include "openclaw_ws/client.hpp"
#include "openclaw_ws/ws_state.hpp"
#include "platform/process.hpp"
#include "support/run_task.hpp"

namespace brontal::bench {

// The peer answers every request it does not script with {method, params}; it prints each
// frame it receives, so its output is drained for as long as it runs.
class ScriptedPeer {
 public:
  // Empty url when it could not be started.
  explicit ScriptedPeer(const std::string& script) {
    platform::SpawnOptions o;
    o.program = "node";
    o.args = {script, R"({"hello":"ok"})"};
    o.in = platform::Stdio::Pipe;  // the peer exits when its input ends
    o.err = platform::Stdio::Inherit;
    auto p = platform::spawn_process(o);
    if (!p) {
      std::fprintf(stderr, "cannot start the peer: %s\n", p.error().c_str());
      return;
    }
    pid_ = p->pid;
    std::string line;
    char c;
    while (::read(p->stdout_fd, &c, 1) == 1 && c != '\n') line += c;
    auto first = parse_json(line);
    if (!first || !first->contains("port")) {
      std::fprintf(stderr, "the peer printed no port: %s\n", line.c_str());
      return;
    }
    url_ = "ws://127.0.0.1:" + std::to_string((*first)["port"].get<int>());
    std::thread([fd = p->stdout_fd] {
      char buf[65536];
      while (::read(fd, buf, sizeof buf) > 0) {
      }
    }).detach();
  }
  ~ScriptedPeer() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  ScriptedPeer(const ScriptedPeer&) = delete;
  ScriptedPeer& operator=(const ScriptedPeer&) = delete;

  const std::string& url() const { return url_; }

 private:
  pid_t pid_ = -1;
  std::string url_;
};

// The client as the app makes it, its events going to `backend`; the run time is the current one
// while the rig lives.
class ClientRig {
 public:
  ClientRig(core::ShellBackend& backend, const std::string& url)
      : rt_(4, 2), core_(std::make_shared<core::AppCore>()), state_(openclaw_ws::ClientConfig{url, {}}) {
    Runtime::set_current(&rt_);
    core_->backend = &backend;
    state_.set_app_handle(core::AppHandle(core_));
  }
  ~ClientRig() {
    if (client_) client_->disconnect();
    state_.clear_client();
    client_.reset();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the connection task's last steps
    Runtime::set_current(nullptr);
  }
  ClientRig(const ClientRig&) = delete;
  ClientRig& operator=(const ClientRig&) = delete;

  // Starts the connection, or says why not and gives none; the handshake completes after this.
  std::shared_ptr<openclaw_ws::OpenClawWebSocketClient> connect() {
    if (auto ok = test::run_on(rt_, state_.ensure_initialized()); !ok) {
      std::fprintf(stderr, "connect failed: %s\n", ok.error().c_str());
      return nullptr;
    }
    client_ = state_.get_client();
    return client_;
  }

  Runtime& rt() { return rt_; }

 private:
  Runtime rt_;
  std::shared_ptr<core::AppCore> core_;
  openclaw_ws::OpenClawWsState state_;
  std::shared_ptr<openclaw_ws::OpenClawWebSocketClient> client_;
};

template <class T>
T percentile(std::vector<T> v, double q) {
  if (v.empty()) return T{};
  std::sort(v.begin(), v.end());
  size_t i = std::min(v.size() - 1, static_cast<size_t>(q * static_cast<double>(v.size() - 1) + 0.5));
  return v[i];
}

template <class T>
double mean(const std::vector<T>& v) {
  if (v.empty()) return 0;
  double s = 0;
  for (const auto& x : v) s += static_cast<double>(x);
  return s / static_cast<double>(v.size());
}

}  // namespace brontal::bench
