// The staged gateway stand-in as a child of the test, killed when the test lets go of it.
#pragma once

#include <signal.h>
#include <sys/wait.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "platform/process.hpp"

namespace brontal::test {

// The stage folder is fixed at build time, so the working directory of the test does not matter.
inline std::filesystem::path staged_gateway() {
  return std::filesystem::path(BRONTAL_STAGE_DIR) / "Resources" / "openclaw";
}

class GatewayStandIn {
 public:
  // Returns as soon as the process is spawned, not when it listens, so callers must wait for the
  // port themselves. A failed spawn throws.
  GatewayStandIn(int port, const std::filesystem::path& state_dir,
                 std::vector<std::pair<std::string, std::string>> env = {}) {
    platform::SpawnOptions o;
    o.program = "node";
    o.args = {(staged_gateway() / "openclaw.mjs").string(), "gateway", "--port", std::to_string(port)};
    o.env_add = std::move(env);
    o.env_add.push_back({"OPENCLAW_STATE_DIR", state_dir.string()});
    o.out = platform::Stdio::Null;
    o.err = platform::Stdio::Inherit;
    auto p = platform::spawn_process(o);
    if (!p) throw std::runtime_error(p.error());
    pid_ = p->pid;
  }
  GatewayStandIn(const GatewayStandIn&) = delete;
  GatewayStandIn& operator=(const GatewayStandIn&) = delete;
  ~GatewayStandIn() { kill(); }

  // Safe to repeat: pid_ becomes -1 after the first call. The guard matters, since ::kill with -1
  // or 0 would signal many processes. Waiting reaps the child, leaving no zombie.
  void kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
};

}  // namespace brontal::test
