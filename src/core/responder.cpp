/*
 * Wraps a reply so that the first answer goes through and later ones are ignored. The copies of
 * the wrapper share one object, whose destructor sends the error if nobody answered.
 */
#include "core/responder.hpp"

#include <atomic>
#include <memory>

namespace brontal::core {

namespace {

class Responder {
 public:
  explicit Responder(Reply send) : send_(std::move(send)) {}
  Responder(const Responder&) = delete;
  Responder& operator=(const Responder&) = delete;
  ~Responder() { answer(false, ordered_json(kUnansweredCallError)); }

  void answer(bool ok, ordered_json value) {
    // The exchange lets one of several racing threads through.
    if (answered_.exchange(true)) return;
    if (send_) send_(ok, std::move(value));
  }

 private:
  std::atomic<bool> answered_{false};
  Reply send_;
};

}  // namespace

Reply respond_once(Reply send) {
  auto once = std::make_shared<Responder>(std::move(send));
  return [once](bool ok, ordered_json value) { once->answer(ok, std::move(value)); };
}

}  // namespace brontal::core
