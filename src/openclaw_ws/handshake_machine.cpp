#include "openclaw_ws/handshake_machine.hpp"

namespace brontal::openclaw_ws {

using Step = HandshakeMachine::Step;

Step HandshakeMachine::wait_for(link::Time until) const {
  return Step{link_gone_ ? Next::Wait : Next::Read, until, {}};
}

Step HandshakeMachine::finish(HandshakeEnd end, HandshakeEnd::Stage stage) {
  phase_ = Phase::Done;
  end_ = std::move(end);
  end_.stage = stage;
  return Step{Next::Done, link::kNever, {}};
}

Step HandshakeMachine::got_nonce(std::string nonce) {
  nonce_ = std::move(nonce);
  phase_ = Phase::Building;
  return Step{Next::Build, link::kNever, nonce_};
}

Step HandshakeMachine::start(link::Time now) {
  phase_ = Phase::Challenge;
  link_gone_ = false;
  // One limit for the whole wait, so frames that arrive meanwhile do not extend it.
  deadline_ = now + role_.challenge_wait();
  return wait_for(deadline_);
}

Step HandshakeMachine::frame(const link::Frame& frame, link::Time) {
  if (frame.ends_link()) link_gone_ = true;
  switch (phase_) {
    case Phase::Challenge:
      if (auto seen = role_.challenge_frame(frame)) {
        if (!*seen) return finish(std::move(seen->error()), HandshakeEnd::Stage::Challenge);
        return got_nonce(std::move(**seen));
      }
      return wait_for(deadline_);
    case Phase::Answer:
      if (auto verdict = role_.answer_frame(frame, request_id_))
        return finish(std::move(*verdict), HandshakeEnd::Stage::Answer);
      return wait_for(deadline_);
    default:
      return Step{Next::Done, link::kNever, {}};
  }
}

Step HandshakeMachine::timer(link::Time now) {
  if (now < deadline_) return wait_for(deadline_);
  switch (phase_) {
    case Phase::Challenge: {
      auto missed = role_.challenge_missed();
      if (!missed) return finish(std::move(missed.error()), HandshakeEnd::Stage::Challenge);
      return got_nonce(std::move(*missed));
    }
    case Phase::Answer:
      return finish(role_.answer_missed(), HandshakeEnd::Stage::Answer);
    default:
      return Step{Next::Done, link::kNever, {}};
  }
}

Step HandshakeMachine::built(Result<ConnectFrame> frame, link::Time) {
  if (phase_ != Phase::Building) return Step{Next::Done, link::kNever, {}};
  if (!frame) {
    return finish(role_.build_failed(frame.error()), HandshakeEnd::Stage::Build);
  }
  request_id_ = std::move(frame->request_id);
  phase_ = Phase::Sending;
  return Step{Next::Send, link::kNever, std::move(frame->text)};
}

Step HandshakeMachine::written(const Result<void>& outcome, link::Time now) {
  if (phase_ != Phase::Sending) return Step{Next::Done, link::kNever, {}};
  if (!outcome) {
    return finish(role_.send_failed(outcome.error()), HandshakeEnd::Stage::Send);
  }
  phase_ = Phase::Answer;
  deadline_ = now + role_.answer_wait();
  return wait_for(deadline_);
}

Step HandshakeMachine::abandoned() {
  HandshakeEnd end;
  end.counts = false;
  return finish(std::move(end), phase_ == Phase::Answer ? HandshakeEnd::Stage::Answer : HandshakeEnd::Stage::Challenge);
}

}  // namespace brontal::openclaw_ws
