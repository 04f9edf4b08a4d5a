#pragma once
// A started child process: reaped as soon as it exits, so a dead gateway never lingers as a
// zombie that liveness tests would still count as alive. Its end is awaited on the run time
// through a process descriptor; no thread waits for it.
#include <cstdint>
#include <memory>
#include <optional>

#include <sys/types.h>

#include "common/result.hpp"

namespace brontal::openclaw {

class ChildHandle {
 public:
  // Takes over a running child of this process and starts waiting for its end on the current
  // run time.
  explicit ChildHandle(pid_t pid);
  // Releasing the handle never kills the child; it is still reaped when it ends.
  ~ChildHandle();
  ChildHandle(const ChildHandle&) = delete;
  ChildHandle& operator=(const ChildHandle&) = delete;

  // The child's pid, for as long as the handle is held.
  std::optional<std::uint32_t> id() const;
  // True once the child has ended and was reaped.
  bool exited() const;
  // SIGKILL to the child; fails once it has been reaped (its pid may belong to someone else).
  Result<void> kill();

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace brontal::openclaw
