#pragma once
// The process logger: every line to the console and to a rotating file series in the product
// data directory ("logs"), one series per local day, each file at most 50 MiB.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"

namespace brontal::logger {

namespace fs = std::filesystem;
using Date = std::chrono::year_month_day;

inline constexpr std::uint64_t kMaxLogFileSize = 52'428'800;

// Today's calendar date in the local time zone.
Date local_today();
// "%Y-%m-%d".
std::string date_text(Date date);

// <dir>/brontal-<date>-<seq, at least three digits>.log; a sequence below 1 is written as 1.
fs::path build_log_file_path(const fs::path& log_dir, Date date, std::uint32_t sequence);

struct LogFileSelection {
  fs::path path;
  std::uint32_t sequence = 1;
  std::uint64_t size = 0;
};

// The highest-numbered file of the day that is not full, else a new file after the highest
// number seen. Creates the directory.
Result<LogFileSelection> select_log_file_for_date(const fs::path& log_dir, Date date);
// The same rule over entries already listed; entries that have vanished since are skipped.
Result<LogFileSelection> select_log_file_among(const fs::path& log_dir, Date date,
                                               const std::vector<fs::path>& entries);

// Creates a folder and its missing parents with mode 0700, and takes group and other access
// away from an existing folder of the owner's: the logs hold chat and command texts.
Result<void> create_log_dirs(const fs::path& dir);

class RotatingLogWriter;

class RotatingLogWriterInner {
 public:
  ~RotatingLogWriterInner();
  RotatingLogWriterInner(const RotatingLogWriterInner&) = delete;
  RotatingLogWriterInner& operator=(const RotatingLogWriterInner&) = delete;

  Result<void> replace_file(const fs::path& path, Date date, std::uint32_t sequence, std::uint64_t size);
  Result<void> rotate_to_next_sequence();
  Result<std::size_t> write(std::string_view bytes);

 private:
  friend class RotatingLogWriter;
  RotatingLogWriterInner() = default;

  fs::path log_dir_;
  fs::path current_path_;
  int fd_ = -1;
  Date current_date_{};
  std::uint32_t current_sequence_ = 1;
  std::uint64_t current_size_ = 0;
  std::function<Date()> today_;
};

// A shared handle to one mutex-guarded writer; copies write to the same file.
class RotatingLogWriter {
 public:
  // Selects and opens today's file in the directory. `today` replaces the clock in tests.
  static Result<RotatingLogWriter> open(const fs::path& log_dir, std::function<Date()> today = local_today);

  // Writes the whole buffer (split across files at the cap); returns its length.
  Result<std::size_t> write(std::string_view bytes) const;
  void flush() const;
  fs::path current_path() const;

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
};

enum class ConsoleStream { Stdout, Stderr };

struct LoggerOptions {
  ConsoleStream console = ConsoleStream::Stdout;  // the headless driver keeps stdout for its protocol
};

// Installs the process logger once (console copy, then the rotating file); never fails.
void init_logger(const LoggerOptions& options = {});

// The file being written; without a writer, the file that would be selected for today.
fs::path current_log_file_path();

// "{message}。brontal 日志：{current log file}": the log location always comes last.
std::string with_product_log_path(std::string_view message);

// The installed writer, when file logging could be set up.
std::optional<RotatingLogWriter> installed_log_writer();

// "[2025-01-31T04:05:06Z] [INFO] message\n" for a UTC time, a level name and a message, whose
// control characters are escaped (see `escape_control_chars`).
std::string format_log_line(std::chrono::system_clock::time_point time, std::string_view level,
                            std::string_view message);

}  // namespace brontal::logger
