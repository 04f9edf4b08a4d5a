#include "platform/process.hpp"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <map>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "common/fs.hpp"

extern char** environ;

namespace brontal::platform {

std::string CommandOutput::status_text() const {
  if (exited) return "exit status: " + std::to_string(exit_code);
  return "signal: " + std::to_string(term_signal);
}

// A name with a slash is returned unchecked, so a missing file shows up only when the spawn fails.
// Empty PATH entries are skipped: "/a::/b" searches /a and /b, not the current directory.
std::optional<std::filesystem::path> find_program(const std::filesystem::path& name) {
  if (name.empty()) return std::nullopt;
  if (name.native().find('/') != std::string::npos) return name;
  const char* path = std::getenv("PATH");
  std::string p = path ? path : "/usr/local/bin:/usr/bin:/bin";
  size_t start = 0;
  while (start <= p.size()) {
    size_t end = p.find(':', start);
    std::string dir = p.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (!dir.empty()) {
      std::filesystem::path cand = std::filesystem::path(dir) / name;
      if (::access(cand.c_str(), X_OK) == 0) return cand;
    }
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return std::nullopt;
}

namespace {

// Has no destructor: the ends stay open until closed by hand or passed on. -1 marks an end that is
// not open.
struct Pipe {
  int r = -1, w = -1;
  bool open() {
    int fds[2];
    // Close-on-exec keeps these ends out of other children. A write end leaked into one would hold
    // back the end of file from the reader.
    if (::pipe2(fds, O_CLOEXEC) != 0) return false;
    r = fds[0];
    w = fds[1];
    return true;
  }
  void close_all() {
    if (r >= 0) ::close(r);
    if (w >= 0) ::close(w);
    r = w = -1;
  }
};

}  // namespace

Result<SpawnedProcess> spawn_process(const SpawnOptions& opts) {
  auto program = find_program(opts.program);
  if (!program) return fail(errno_text(ENOENT));

  // Environment: ours, then the additions in order.
  std::vector<std::pair<std::string, std::string>> env;
  std::map<std::string, size_t> index;
  for (char** e = environ; e && *e; ++e) {
    std::string kv(*e);
    auto eq = kv.find('=');
    if (eq == std::string::npos) continue;
    std::string k = kv.substr(0, eq);
    index[k] = env.size();
    env.emplace_back(k, kv.substr(eq + 1));
  }
  for (const auto& [k, v] : opts.env_add) {
    if (auto it = index.find(k); it != index.end()) {
      env[it->second].second = v;
    } else {
      index[k] = env.size();
      env.emplace_back(k, v);
    }
  }
  std::vector<std::string> env_strings;
  env_strings.reserve(env.size());
  for (auto& [k, v] : env) env_strings.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (auto& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);

  std::vector<std::string> argv_strings;
  argv_strings.push_back(program->string());
  for (const auto& a : opts.args) argv_strings.push_back(a);
  std::vector<char*> argv;
  for (auto& s : argv_strings) argv.push_back(s.data());
  argv.push_back(nullptr);

  Pipe in, out, err;
  auto cleanup = [&] {
    in.close_all();
    out.close_all();
    err.close_all();
  };
  if ((opts.in == Stdio::Pipe && !in.open()) || (opts.out == Stdio::Pipe && !out.open()) ||
      (opts.err == Stdio::Pipe && !err.open())) {
    int e = errno;
    cleanup();
    return fail(errno_text(e));
  }

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  auto wire = [&](Stdio mode, Pipe& p, int target, bool child_reads) {
    if (mode == Stdio::Pipe) {
      posix_spawn_file_actions_adddup2(&fa, child_reads ? p.r : p.w, target);
    } else if (mode == Stdio::Null) {
      posix_spawn_file_actions_addopen(&fa, target, "/dev/null", child_reads ? O_RDONLY : O_WRONLY, 0);
    }
  };
  wire(opts.in, in, 0, true);
  wire(opts.out, out, 1, false);
  wire(opts.err, err, 2, false);
  if (opts.cwd) posix_spawn_file_actions_addchdir_np(&fa, opts.cwd->c_str());
  // Nothing but the three standard streams reaches a child: not a socket of ours opened on
  // another thread a moment ago, nor what a library left without close-on-exec.
  posix_spawn_file_actions_addclosefrom_np(&fa, 3);

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  if (opts.new_process_group) {
    flags |= POSIX_SPAWN_SETPGROUP;
    posix_spawnattr_setpgroup(&attr, 0);
  }
  posix_spawnattr_setflags(&attr, flags);

  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, program->c_str(), &fa, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) {
    cleanup();
    return fail(errno_text(rc));
  }

  SpawnedProcess sp;
  sp.pid = pid;
  if (in.r >= 0) ::close(in.r);
  if (out.w >= 0) ::close(out.w);
  if (err.w >= 0) ::close(err.w);
  sp.stdin_fd = in.w;
  sp.stdout_fd = out.r;
  sp.stderr_fd = err.r;
  return sp;
}

void CommandOutput::set_wait_status(int status) {
  if (WIFEXITED(status)) {
    exited = true;
    exit_code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    term_signal = WTERMSIG(status);
  }
}

Result<CommandOutput> run_capture(SpawnOptions opts, std::optional<std::chrono::milliseconds> limit) {
  if (limit) opts.new_process_group = true;
  auto sp = spawn_process(opts);
  if (!sp) return fail(sp.error());
  // Nothing is written to the child, so a piped stdin reads as ended at once.
  if (sp->stdin_fd >= 0) ::close(sp->stdin_fd);

  CommandOutput result;
  auto deadline = limit ? std::chrono::steady_clock::now() + *limit : std::chrono::steady_clock::time_point::max();
  bool timed_out = false;
  int fds[2] = {sp->stdout_fd, sp->stderr_fd};
  std::string* sinks[2] = {&result.out, &result.err};
  char buf[16384];
  while (fds[0] >= 0 || fds[1] >= 0) {
    pollfd pfd[2];
    nfds_t n = 0;
    // Maps a poll slot back to its stream: once stdout is closed, stderr sits in slot 0 and
    // which[0] is 1.
    int which[2];
    for (int i = 0; i < 2; ++i) {
      if (fds[i] >= 0) {
        pfd[n] = {fds[i], POLLIN, 0};
        which[n++] = i;
      }
    }
    int wait_ms = -1;
    if (limit) {
      // Recomputed on each pass, so output and interrupted polls do not extend the limit. Less
      // than a millisecond left truncates to 0 and counts as expired.
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) {
        timed_out = true;
        break;
      }
      wait_ms = static_cast<int>(left.count());
    }
    int r = ::poll(pfd, n, wait_ms);
    if (r < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (r == 0) continue;
    for (nfds_t k = 0; k < n; ++k) {
      // A hang-up also leads to a read: it returns what is still buffered, and then 0, which
      // closes the stream.
      if (!(pfd[k].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      int i = which[k];
      ssize_t got = ::read(fds[i], buf, sizeof buf);
      if (got > 0) {
        sinks[i]->append(buf, static_cast<size_t>(got));
      } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
        ::close(fds[i]);
        fds[i] = -1;
      }
    }
  }
  for (int& fd : fds)
    if (fd >= 0) ::close(fd);
  // The child is not reaped yet, so its pid cannot have passed to another process.
  if (timed_out) {
    ::kill(-sp->pid, SIGKILL);
    ::kill(sp->pid, SIGKILL);
  }
  int status = 0;
  // Reaps after a kill too, so no zombie stays behind; output gathered before a timeout is
  // dropped.
  while (::waitpid(sp->pid, &status, 0) < 0) {
    if (errno != EINTR) return fail(errno_text(errno));
  }
  if (timed_out) return fail("timeout");
  result.set_wait_status(status);
  return result;
}

}  // namespace brontal::platform
