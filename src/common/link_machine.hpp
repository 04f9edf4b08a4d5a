#pragma once
// The words the three link machines share (the gateway client's connection, the backend link and a
// worker's node connection). A machine takes events, each with the time it is handled, and answers
// with actions that the coroutine around it performs: it holds no socket and reads no clock, so
// every rule of a link (limits, pings, the pause between attempts, what a close does) is a plain
// step that a table can drive.
#include <algorithm>
#include <chrono>
#include <string>

namespace brontal::link {

using Clock = std::chrono::steady_clock;
using Time = Clock::time_point;
inline constexpr Time kNever = Time::max();

// A frame as a connection's reader hands it over, in the order read. The last one of a
// connection is Close, Error or Ended.
struct Frame {
  enum class Kind {
    Text,
    Binary,
    Pong,   // a pong arrived, so an owner that pings can tell the link is alive
    Close,  // the peer closed the link
    Error,  // the link broke; `data` holds the error's words
    Ended,  // the reader has finished and every frame has been taken
  };
  Kind kind = Kind::Ended;
  std::string data;  // the text or bytes of the frame, or the error's words

  bool ends_link() const { return kind == Kind::Close || kind == Kind::Error || kind == Kind::Ended; }
};

// A link's pings: the first as soon as it is open, then one every interval (a late check sends
// one and goes on from then, without making up the ones it missed).
class PingSchedule {
 public:
  explicit PingSchedule(std::chrono::milliseconds interval) : interval_(interval) {}
  void start(Time now) { next_ = now; }
  void stop() { next_ = kNever; }
  // Whether a ping is due at `now`; when it is, the schedule moves on to the next one.
  bool due(Time now) {
    if (now < next_) return false;
    next_ = std::max(next_ + interval_, now);
    return true;
  }
  Time next() const { return next_; }

 private:
  std::chrono::milliseconds interval_;
  Time next_ = kNever;
};

}  // namespace brontal::link
