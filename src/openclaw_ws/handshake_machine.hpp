#pragma once
// One attempt's handshake with the local gateway, as the operator client and a worker's node
// connection both do it: wait for the challenge, have the "connect" frame built, send it, wait for
// the answer. The machine keeps the order and the two time limits; a role says what each frame
// means and how each way of ending is worded. Frames and times go in, the next thing to do comes
// out; the connection's own machine performs it.
#include <chrono>
#include <expected>
#include <optional>
#include <string>

#include "common/link_machine.hpp"
#include "common/result.hpp"

namespace brontal::openclaw_ws {

// The "connect" frame of an attempt and the id its answer carries.
struct ConnectFrame {
  std::string request_id;
  std::string text;
};

struct HandshakeEnd {
  enum class Stage { Challenge, Build, Send, Answer };
  Stage stage = Stage::Challenge;  // where the attempt ended
  bool completed = false;
  std::string error;  // a failure in the role's words (the node's warning); may be empty
  // Set when the gateway refused an unpaired device and named its pairing request.
  std::optional<std::string> pairing_request_id;
  // Whether a failure counts toward the wait before the next attempt.
  bool counts = true;
};

class HandshakeRole {
 public:
  virtual ~HandshakeRole() = default;
  virtual std::chrono::milliseconds challenge_wait() const = 0;
  virtual std::chrono::milliseconds answer_wait() const = 0;
  // A frame of the challenge wait: none while the wait goes on, else the nonce or how it ended.
  virtual std::optional<std::expected<std::string, HandshakeEnd>> challenge_frame(const link::Frame& frame) = 0;
  // The challenge wait ran out: a nonce to go on with (possibly empty), or the end.
  virtual std::expected<std::string, HandshakeEnd> challenge_missed() = 0;
  virtual HandshakeEnd build_failed(const std::string& error) = 0;
  virtual HandshakeEnd send_failed(const std::string& error) = 0;
  // A frame of the answer wait: none while the wait goes on, else the verdict.
  virtual std::optional<HandshakeEnd> answer_frame(const link::Frame& frame, const std::string& request_id) = 0;
  virtual HandshakeEnd answer_missed() = 0;
};

class HandshakeMachine {
 public:
  enum class Next {
    Read,   // read a frame until `until`, then `timer`
    Wait,   // the link has ended: nothing more to read, only the time limit is left
    Build,  // build the "connect" frame with `text` as the nonce, then `built`
    Send,   // write `text`, then `written`
    Done,   // see end()
  };
  struct Step {
    Next next = Next::Read;
    link::Time until = link::kNever;
    std::string text;
  };

  explicit HandshakeMachine(HandshakeRole& role) : role_(role) {}

  Step start(link::Time now);
  Step frame(const link::Frame& frame, link::Time now);
  Step timer(link::Time now);
  Step built(Result<ConnectFrame> frame, link::Time now);
  Step written(const Result<void>& outcome, link::Time now);
  // The link ended while the owner is stopping: nothing is waited out.
  Step abandoned();

  const HandshakeEnd& end() const { return end_; }
  const std::string& nonce() const { return nonce_; }

 private:
  enum class Phase { Challenge, Building, Sending, Answer, Done };
  Step wait_for(link::Time until) const;
  Step finish(HandshakeEnd end, HandshakeEnd::Stage stage);
  Step got_nonce(std::string nonce);

  HandshakeRole& role_;
  Phase phase_ = Phase::Challenge;
  link::Time deadline_ = link::kNever;
  bool link_gone_ = false;
  std::string nonce_;
  std::string request_id_;
  HandshakeEnd end_;
};

}  // namespace brontal::openclaw_ws
