#pragma once
// Child processes awaited on the run time: no thread waits for the child.
#include <chrono>
#include <optional>

#include "common/runtime.hpp"
#include "platform/process.hpp"

namespace brontal::platform {

// Returns once the child `pid` of this process has ended, without reaping it, so its pid stays
// this process's until the caller reaps it. Waits on a process descriptor; where the system has
// none, it looks again every 100 ms.
Task<void> wait_until_ended(pid_t pid);

// As run_capture, but the outputs are read and the exit awaited asynchronously. With a limit,
// the child's process group is killed on expiry and the error is "timeout".
AsyncResult<CommandOutput> run_capture_async(SpawnOptions opts,
                                             std::optional<std::chrono::milliseconds> limit = std::nullopt);

}  // namespace brontal::platform
