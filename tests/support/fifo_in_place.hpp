#pragma once
// A FIFO where a reader expects a file. A reader that waits for a writer fails the test after a
// few seconds instead of hanging it: the FIFO is then opened for writing, so the call returns.
#include <chrono>
#include <filesystem>
#include <future>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace brontal::test {

class FifoInPlace {
 public:
  explicit FifoInPlace(std::filesystem::path path) : path_(std::move(path)) {
    std::filesystem::create_directories(path_.parent_path());
    made_ = ::mkfifo(path_.c_str(), 0600) == 0;
    EXPECT_TRUE(made_) << "mkfifo " << path_;
  }
  const std::filesystem::path& path() const { return path_; }

  template <class F>
  auto call(F fn, std::chrono::seconds limit = std::chrono::seconds(3)) -> decltype(fn()) {
    auto running = std::async(std::launch::async, std::move(fn));
    if (running.wait_for(limit) != std::future_status::ready) {
      ADD_FAILURE() << "blocked on the FIFO " << path_;
      for (int i = 0; i < 100 && running.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready; ++i) {
        int fd = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0) ::close(fd);
      }
    }
    return running.get();
  }

 private:
  std::filesystem::path path_;
  bool made_ = false;
};

}  // namespace brontal::test
