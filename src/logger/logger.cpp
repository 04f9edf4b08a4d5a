#include "logger/logger.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <spdlog/logger.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include "common/fs.hpp"
#include "common/strings.hpp"
#include "core/paths.hpp"

namespace brontal::logger {

namespace {

// Selection and rotation share this text, so the file sink sees their failures as the same one and
// reports it once.
constexpr const char* kNoSequenceLeft = "no free log file sequence number left";
constexpr const char* kAlreadyInstalled = "attempted to set a logger after the logging system was already initialized";

std::string series_prefix() { return std::string(core::kProjectWord) + "-"; }

// Empty text is refused, so the number conversions that follow never get an empty string.
bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// "%Y-%m-%d" as a date parser reads it: month and day take one or two digits.
std::optional<Date> parse_date(std::string_view text) {
  auto first = text.find('-');
  if (first == std::string_view::npos) return std::nullopt;
  auto second = text.find('-', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  // The day is everything after the second dash, so a third dash ends up in it and fails the digit
  // test.
  auto y = text.substr(0, first), m = text.substr(first + 1, second - first - 1), d = text.substr(second + 1);
  // The length limits keep stoi and stoul from throwing for a number out of range.
  if (!all_digits(y) || y.size() > 6 || !all_digits(m) || m.size() > 2 || !all_digits(d) || d.size() > 2)
    return std::nullopt;
  Date date{std::chrono::year(std::stoi(std::string(y))), std::chrono::month(std::stoul(std::string(m))),
            std::chrono::day(std::stoul(std::string(d)))};
  // Digits alone do not make a date: "2024-02-30" gets this far and is refused here.
  if (!date.ok()) return std::nullopt;
  return date;
}

struct SeriesName {
  Date date;
  std::uint32_t sequence;
};

// Splits a file name into date and number: "brontal-2024-05-07-012.log" has the middle part
// "2024-05-07-012", which gives that date and 12. The last dash is the divider because the date
// has dashes of its own.
std::optional<SeriesName> parse_series_name(std::string_view name) {
  const std::string prefix = series_prefix();
  constexpr std::string_view suffix = ".log";
  // The length test keeps the subtraction below from wrapping around.
  if (name.size() < prefix.size() + suffix.size() || !name.starts_with(prefix) || !name.ends_with(suffix))
    return std::nullopt;
  auto middle = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
  auto dash = middle.rfind('-');
  if (dash == std::string_view::npos) return std::nullopt;
  auto date = parse_date(middle.substr(0, dash));
  if (!date) return std::nullopt;
  unsigned int seq = 0;
  auto digits = middle.substr(dash + 1);
  if (digits.empty() || !parse_u32(digits, seq)) return std::nullopt;
  return SeriesName{*date, seq};
}

// Repeats until all bytes are out, because write() may take only some of them and a signal may
// interrupt it. After an error, part of the data may already be in the file.
Result<void> write_all(int fd, const char* data, std::size_t len) {
  while (len > 0) {
    ssize_t n = ::write(fd, data, len);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno_text(errno));
    }
    data += n;
    len -= static_cast<std::size_t>(n);
  }
  return {};
}

std::string_view level_name(spdlog::level::level_enum level) {
  switch (level) {
    case spdlog::level::trace: return "TRACE";
    case spdlog::level::debug: return "DEBUG";
    case spdlog::level::info: return "INFO";
    case spdlog::level::warn: return "WARN";
    // Error and critical share one name in the output.
    default: return "ERROR";
  }
}

std::string format_message(const spdlog::details::log_msg& msg) {
  return format_log_line(msg.time, level_name(msg.level), std::string_view(msg.payload.data(), msg.payload.size()));
}

// One whole line per write, flushed, so lines of different threads never interleave.
class ConsoleSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  explicit ConsoleSink(std::FILE* stream) : stream_(stream) {}

 protected:
  // base_sink calls this with its mutex held, so the write and the flush of one line stay
  // together.
  void sink_it_(const spdlog::details::log_msg& msg) override {
    auto line = format_message(msg);
    std::fwrite(line.data(), 1, line.size(), stream_);
    std::fflush(stream_);
  }
  void flush_() override { std::fflush(stream_); }

 private:
  std::FILE* stream_;
};

// The writer serialises itself; a failed write drops that line from the file only. The same
// failure line after line (a series with no number left) is reported once, until a write succeeds.
class FileSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  explicit FileSink(RotatingLogWriter writer) : writer_(std::move(writer)) {}

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    auto written = writer_.write(format_message(msg));
    if (written) {
      last_failure_.reset();
      return;
    }
    // An empty `last_failure_` equals no text, so the first failure after a success is always
    // printed.
    if (last_failure_ == written.error()) return;
    last_failure_ = written.error();
    // Goes straight to stderr: logging through spdlog from here would enter this sink again while
    // its mutex is held.
    std::fprintf(stderr, "[Logger] Failed to write to the log file: %s\n", written.error().c_str());
  }
  void flush_() override { writer_.flush(); }

 private:
  RotatingLogWriter writer_;
  std::optional<std::string> last_failure_;
};

std::mutex g_writer_mutex;
std::optional<RotatingLogWriter> g_log_writer;  // set once by init_logger
// Tells whether init_logger has run, not whether a file is open; after a failed opening this is
// true and g_log_writer stays empty.
std::atomic<bool> g_installed{false};

fs::path log_dir() { return core::product_data_dir() / "logs"; }

// The data directory holds keys and tokens: when this program makes it, only the owner may enter.
Result<void> ensure_data_dir() { return create_dirs(core::product_data_dir(), 0700); }

}  // namespace

// The series follows the local date while the stamps in the lines are UTC, so around midnight a
// line's stamp may show another day than its file name.
Date local_today() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  ::localtime_r(&now, &tm);
  // The C structure counts years from 1900 and months from 0.
  return Date{std::chrono::year(tm.tm_year + 1900), std::chrono::month(static_cast<unsigned>(tm.tm_mon + 1)),
              std::chrono::day(static_cast<unsigned>(tm.tm_mday))};
}

std::string date_text(Date date) {
  return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                     static_cast<unsigned>(date.day()));
}

fs::path build_log_file_path(const fs::path& log_dir, Date date, std::uint32_t sequence) {
  // Number 0 is raised to 1, the first of a series. Three digits are the least width, not a limit:
  // 7 gives "007" and 1000 gives "1000".
  return log_dir / fmt::format("{}{}-{:03}.log", series_prefix(), date_text(date), std::max<std::uint32_t>(sequence, 1));
}

Result<void> create_log_dirs(const fs::path& dir) {
  if (auto made = create_dirs(dir, 0700); !made) return made;
  struct stat st {};
  // Tightens a folder that was there already, but only a real directory owned by this user. The
  // mask removes rights and adds none: 0755 becomes 0700 and 0500 stays. A failed chmod does not
  // stop logging.
  if (::lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) != 0)
    (void)::chmod(dir.c_str(), st.st_mode & 0700);
  return {};
}

Result<LogFileSelection> select_log_file_for_date(const fs::path& log_dir, Date date) {
  if (auto made = create_log_dirs(log_dir); !made) return fail(made.error());
  std::error_code ec;
  fs::directory_iterator it(log_dir, ec);
  if (ec) return fail(ec.message());
  std::vector<fs::path> entries;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return fail(ec.message());
    entries.push_back(it->path());
  }
  // An increment that fails turns the iterator into the end one, so the loop stops without
  // reaching its own check; without this test a broken listing would pass for a complete one.
  if (ec) return fail(ec.message());
  return select_log_file_among(log_dir, date, entries);
}

Result<LogFileSelection> select_log_file_among(const fs::path& log_dir, Date date,
                                               const std::vector<fs::path>& entries) {
  // Counts the full files too, so that a new number comes after all existing ones. With 001 full,
  // 002 half full and 003 full, 002 is chosen; if all three are full, the answer is 004.
  std::uint32_t highest = 0;
  std::optional<LogFileSelection> candidate;
  for (const auto& path : entries) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
      // Removed by someone else since the listing: no longer part of the series.
      if (errno == ENOENT) continue;
      return fail(errno_text(errno));
    }
    // lstat does not follow links, so a link with a fitting name is skipped here as well.
    if (!S_ISREG(st.st_mode)) continue;
    auto parsed = parse_series_name(path_text(path.filename()));
    if (!parsed || parsed->date != date) continue;
    auto size = static_cast<std::uint64_t>(st.st_size);
    highest = std::max(highest, parsed->sequence);
    // Among the files with room, the one with the highest number wins, whatever order the listing
    // has.
    if (size < kMaxLogFileSize && (!candidate || candidate->sequence < parsed->sequence))
      candidate = LogFileSelection{path, parsed->sequence, size};
  }
  if (candidate) return *candidate;
  // Every file up to the last number is full: none may grow past the cap.
  if (highest == UINT32_MAX) return fail(kNoSequenceLeft);
  // An empty series has a highest number of 0 and so starts at 1.
  std::uint32_t next = highest + 1;
  // A folder, a link or another non-file at that number is passed over: a link would send the
  // lines wherever it points.
  for (struct stat st {}; ::lstat(build_log_file_path(log_dir, date, next).c_str(), &st) == 0 && !S_ISREG(st.st_mode);) {
    if (next == UINT32_MAX) return fail(kNoSequenceLeft);
    ++next;
  }
  return LogFileSelection{build_log_file_path(log_dir, date, next), next, 0};
}

RotatingLogWriterInner::~RotatingLogWriterInner() {
  if (fd_ >= 0) ::close(fd_);
}

Result<void> RotatingLogWriterInner::replace_file(const fs::path& path, Date date, std::uint32_t sequence,
                                                  std::uint64_t size) {
  if (auto made = create_log_dirs(path.parent_path()); !made) return fail(made.error());
  // Never through a link, never into a FIFO or device: only a regular file of the owner's alone.
  auto opened = open_regular_file(path, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW, 0600);
  if (!opened) return fail(opened.error());
  int fd = opened->fd;
  // A file an earlier version left readable by others: it holds chat and command texts.
  if ((opened->mode & 077) != 0) (void)::fchmod(fd, opened->mode & 0700);
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
  current_path_ = path;
  current_date_ = date;
  current_sequence_ = sequence;
  current_size_ = size;
  return {};
}

// Moves to the next usable number of the current date; the date itself changes only in write().
// Numbers are tried upwards from the current one, and a failure leaves the present file in place.
Result<void> RotatingLogWriterInner::rotate_to_next_sequence() {
  std::uint32_t seq = current_sequence_;
  for (;;) {
    if (seq == UINT32_MAX) return fail(kNoSequenceLeft);
    ++seq;
    auto path = build_log_file_path(log_dir_, current_date_, seq);
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
      // Only a missing file means that the number is free. Any other error ends the search, as
      // what lies there is unknown.
      if (errno != ENOENT) return fail(errno_text(errno));
      return replace_file(path, current_date_, seq, 0);
    }
    // A folder, a link or another non-file at that number is passed over, as at selection.
    if (!S_ISREG(st.st_mode)) continue;
    auto size = static_cast<std::uint64_t>(st.st_size);
    // A file with room is continued from its present size; a full one sends the loop on to the
    // next number.
    if (size < kMaxLogFileSize) return replace_file(path, current_date_, seq, size);
  }
}

// Writes the bytes across as many files as they need. If the cap were 100 with 90 used, 25 bytes
// would be split into 10 for the current file and 15 for the next, so a line can begin in one file
// and end in another.
Result<std::size_t> RotatingLogWriterInner::write(std::string_view bytes) {
  Date today = today_();
  // Any difference counts, so a clock set back to an earlier day returns to that day's series.
  if (today != current_date_) {
    auto selected = select_log_file_for_date(log_dir_, today);
    if (!selected) return fail(selected.error());
    if (auto r = replace_file(selected->path, today, selected->sequence, selected->size); !r) return fail(r.error());
  }
  std::size_t offset = 0;
  while (offset < bytes.size()) {
    // A file filled exactly by an earlier write is left only when more bytes arrive, so no empty
    // file is made in advance.
    if (current_size_ >= kMaxLogFileSize) {
      if (auto r = rotate_to_next_sequence(); !r) return fail(r.error());
    }
    // The size is below the cap at this point, so there is room for at least one byte and each
    // pass makes progress.
    std::size_t room = static_cast<std::size_t>(kMaxLogFileSize - current_size_);
    std::size_t take = std::min(bytes.size() - offset, room);
    if (auto r = write_all(fd_, bytes.data() + offset, take); !r) return fail(r.error());
    current_size_ += take;
    offset += take;
    if (offset < bytes.size() && current_size_ >= kMaxLogFileSize) {
      if (auto r = rotate_to_next_sequence(); !r) return fail(r.error());
    }
  }
  return bytes.size();
}

// What all copies of one writer have in common. The inner writer has no lock of its own, so it is
// used under this mutex once open() has returned.
struct RotatingLogWriter::Shared {
  mutable std::mutex mutex;
  RotatingLogWriterInner inner;
};

// Needs no lock, because nobody else has the new writer yet. The date is read once and used for
// both selection and opening, so the two agree even at midnight.
Result<RotatingLogWriter> RotatingLogWriter::open(const fs::path& log_dir, std::function<Date()> today) {
  RotatingLogWriter w;
  w.shared_ = std::shared_ptr<Shared>(new Shared{});
  auto& inner = w.shared_->inner;
  inner.log_dir_ = log_dir;
  inner.today_ = std::move(today);
  Date date = inner.today_();
  auto selected = select_log_file_for_date(log_dir, date);
  if (!selected) return fail(selected.error());
  if (auto r = inner.replace_file(selected->path, date, selected->sequence, selected->size); !r) return fail(r.error());
  return w;
}

Result<std::size_t> RotatingLogWriter::write(std::string_view bytes) const {
  std::lock_guard lk(shared_->mutex);
  return shared_->inner.write(bytes);
}

// Lines go to the file by write() and nothing is buffered here, so there is nothing to push out;
// taking the lock waits for a write in progress.
void RotatingLogWriter::flush() const { std::lock_guard lk(shared_->mutex); }

fs::path RotatingLogWriter::current_path() const {
  std::lock_guard lk(shared_->mutex);
  // Returns a copy made under the lock, as a rotation may change the path right afterwards.
  return shared_->inner.current_path_;
}

// Builds one line such as "[2024-05-07T09:03:02Z] [INFO] started", ended by a newline. The stamp
// is UTC, which the fixed "Z" states, and has whole seconds.
std::string format_log_line(std::chrono::system_clock::time_point time, std::string_view level,
                            std::string_view message) {
  std::time_t secs = std::chrono::system_clock::to_time_t(time);
  std::tm tm{};
  ::gmtime_r(&secs, &tm);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", &tm);
  // Messages carry peers' texts: a control character in one must not reach the file or terminal raw.
  return fmt::format("[{}] [{}] {}\n", stamp, level, escape_control_chars(message));
}

void init_logger(const LoggerOptions& options) {
  // The exchange lets one caller install the logger, even if several threads try at once. Later
  // calls print a message and change nothing, whatever their options.
  if (g_installed.exchange(true)) {
    std::fprintf(stderr, "[Logger] Failed to initialize logger: %s\n", kAlreadyInstalled);
    return;
  }
  std::vector<spdlog::sink_ptr> sinks;
  sinks.push_back(std::make_shared<ConsoleSink>(options.console == ConsoleStream::Stderr ? stderr : stdout));

  // The data directory is made first, with its own owner-only mode, and then the log folder inside
  // it. A failure at any step leaves the program logging to the console alone.
  auto writer = [&]() -> Result<RotatingLogWriter> {
    if (auto r = ensure_data_dir(); !r) return fail(r.error());
    auto dir = log_dir();
    if (auto r = create_log_dirs(dir); !r) return fail(r.error());
    return RotatingLogWriter::open(dir);
  }();
  if (writer) {
    {
      std::lock_guard lk(g_writer_mutex);
      // This copy and the sink's copy share one state, so current_log_file_path follows the
      // rotations that the sink causes.
      g_log_writer = *writer;
    }
    sinks.push_back(std::make_shared<FileSink>(*writer));
    // The new logger is not installed yet, so this notice goes to stderr directly.
    std::fprintf(stderr, "[Logger] Logging to file: %s\n", path_text(writer->current_path()).c_str());
  } else {
    std::fprintf(stderr, "[Logger] Failed to initialize rotating log file: %s\n", writer.error().c_str());
  }

  auto logger = std::make_shared<spdlog::logger>("brontal", sinks.begin(), sinks.end());
  logger->set_level(spdlog::level::debug);
  // Trace is the lowest level, so every line that passes the level filter is flushed at once.
  logger->flush_on(spdlog::level::trace);
  spdlog::set_default_logger(logger);
  spdlog::set_level(spdlog::level::debug);
}

// Returns a copy, so this mutex is released before the caller takes the writer's own. It is empty
// before init_logger and when the file could not be opened.
std::optional<RotatingLogWriter> installed_log_writer() {
  std::lock_guard lk(g_writer_mutex);
  return g_log_writer;
}

// Without an installed writer, this names the file that logging would pick now. That may create
// the folders but not the file. If the selection fails too, the answer is today's first file,
// which need not exist.
fs::path current_log_file_path() {
  if (auto w = installed_log_writer()) return w->current_path();
  Date today = local_today();
  auto selected = [&]() -> Result<LogFileSelection> {
    if (auto r = ensure_data_dir(); !r) return fail(r.error());
    return select_log_file_for_date(log_dir(), today);
  }();
  if (selected) return selected->path;
  return build_log_file_path(log_dir(), today, 1);
}

std::string with_product_log_path(std::string_view message) {
  // The full stop is added here, so a message that brings its own would show two. "X" becomes
  // "X。brontal 日志：" followed by the path.
  return std::string(message) + "。" + core::kProjectWord + " 日志：" + path_text(current_log_file_path());
}

}  // namespace brontal::logger
