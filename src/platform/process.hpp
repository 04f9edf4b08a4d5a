#pragma once
// Child processes as argument vectors (posix_spawn, never a shell).
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <sys/types.h>

#include "common/result.hpp"

namespace brontal::platform {

enum class Stdio { Inherit, Null, Pipe };

struct SpawnOptions {
  std::filesystem::path program;   // an absolute path, or a bare name looked up in PATH
  std::vector<std::string> args;   // without argv[0]
  std::optional<std::filesystem::path> cwd;
  // Added to this process's environment in order; a later entry of the same name wins.
  std::vector<std::pair<std::string, std::string>> env_add;
  bool new_process_group = false;  // the child leads a group of its own (pgid == pid)
  Stdio in = Stdio::Null;
  Stdio out = Stdio::Pipe;
  Stdio err = Stdio::Pipe;
};

struct SpawnedProcess {
  pid_t pid = -1;
  int stdin_fd = -1;
  int stdout_fd = -1;
  int stderr_fd = -1;
};

struct CommandOutput {
  bool exited = false;   // ended by exit (not by a signal)
  int exit_code = -1;    // when exited
  int term_signal = 0;   // when killed by a signal
  std::string out;
  std::string err;
  bool success() const { return exited && exit_code == 0; }
  // Takes the ending from a wait status.
  void set_wait_status(int status);
  // "exit status: N" or "signal: N", as the system shows an exit status.
  std::string status_text() const;
};

// Starts the child with no descriptor of this process but its standard streams; pipe ends are
// close-on-exec in this process. The error is the system's text.
Result<SpawnedProcess> spawn_process(const SpawnOptions& opts);

// Runs the child to its end with both outputs captured whole. With a limit, the child's
// process group is killed on expiry and the error is "timeout".
Result<CommandOutput> run_capture(SpawnOptions opts,
                                  std::optional<std::chrono::milliseconds> limit = std::nullopt);

// Resolves a bare program name through PATH; an absolute or relative path is returned as is.
std::optional<std::filesystem::path> find_program(const std::filesystem::path& name);

}  // namespace brontal::platform
