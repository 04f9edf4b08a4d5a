#include "websocket/link.hpp"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/detached.hpp>
#include <spdlog/spdlog.h>

#include "common/async_sync.hpp"

namespace brontal::websocket {

namespace act = link_action;
namespace ev = link_event;

namespace {

// Lets a connection's reader read one frame more once the loop has handled the last one, so
// what is read ahead stays bounded by the transport's own inbox. Strand only.
struct Gate {
  explicit Gate(const Strand& strand) : signal(strand, 1) {}
  detail::Signal signal;
  bool closed = false;
  void open() { detail::wake(signal); }
  void shut() {
    closed = true;
    detail::wake(signal);
  }
};

// What reaches the loop: a machine event, with the connection an attempt opened and the gate of
// the reader that delivered a frame.
struct Delivery {
  LinkEvent event;
  std::shared_ptr<LinkConnection> opened;
  std::shared_ptr<Gate> gate;
};

}  // namespace

// Events from the tasks the loop started (attempts, readers, write completions, stop), woken
// through the outbound queue's signal so one wait covers both.
struct BackendLink::Inbox {
  explicit Inbox(std::shared_ptr<OutboundQueue> q) : queue(std::move(q)) {}

  void push(Delivery d) {
    {
      std::lock_guard lk(m);
      events.push_back(std::move(d));
    }
    detail::wake(queue->signal());
  }

  // The next event; a queued item only while the machine wants one; TimerFired once `deadline` passes.
  Task<Delivery> next(bool want_outbound, link::Time deadline) {
    for (;;) {
      {
        std::lock_guard lk(m);
        if (!events.empty()) {
          Delivery d = std::move(events.front());
          events.pop_front();
          co_return d;
        }
      }
      if (want_outbound)
        if (auto item = queue->pop()) co_return Delivery{ev::Outbound{std::move(*item)}, nullptr, nullptr};
      if (link::Clock::now() >= deadline) co_return Delivery{ev::TimerFired{}, nullptr, nullptr};
      if (deadline == link::kNever)
        co_await detail::wait_signal(queue->signal());
      else
        co_await detail::wait_signal_until(queue->signal(), deadline);
    }
  }

  std::shared_ptr<OutboundQueue> queue;
  std::mutex m;
  std::deque<Delivery> events;
};

namespace {

Task<void> attempt(std::shared_ptr<LinkConnector> connector, std::string address, std::uint64_t id,
                   std::shared_ptr<BackendLink::Inbox> inbox) {
  Result<std::shared_ptr<LinkConnection>> opened = fail("connection attempt given up");
  try {
    opened = co_await connector->connect(std::move(address));
  } catch (const std::exception& e) {
    opened = fail(e.what());  // a cancelled wait that throws
  }
  if (opened)
    inbox->push(Delivery{ev::Opened{id}, std::move(*opened), nullptr});
  else
    inbox->push(Delivery{ev::OpenFailed{id, opened.error()}, nullptr, nullptr});
}

Task<void> read_frames(std::shared_ptr<LinkConnection> conn, std::uint64_t id, std::shared_ptr<Gate> gate,
                       std::shared_ptr<BackendLink::Inbox> inbox) {
  for (;;) {
    LinkFrame frame = co_await conn->next();
    bool last = frame.ends_link();
    inbox->push(Delivery{ev::FrameIn{id, std::move(frame)}, nullptr, last ? nullptr : gate});
    if (last) co_return;
    co_await detail::wait_signal(gate->signal);
    if (gate->closed) co_return;
  }
}

WriteDone written_to(std::shared_ptr<BackendLink::Inbox> inbox, std::uint64_t connection, std::uint64_t write) {
  return [inbox = std::move(inbox), connection, write](Result<void> outcome) {
    inbox->push(Delivery{ev::Written{connection, write, std::move(outcome)}, nullptr, nullptr});
  };
}

}  // namespace

BackendLink::BackendLink(std::string gateway_url, std::uint64_t user_id, std::uint64_t device_id, std::string token,
                         std::shared_ptr<LinkConnector> connector, std::shared_ptr<WorkerBridgeHooks> bridge,
                         std::function<void(const json&)> on_message, LinkTimings timings, LinkLimits limits)
    : gateway_url_(std::move(gateway_url)),
      user_id_(user_id),
      device_id_(device_id),
      token_(std::move(token)),
      connector_(std::move(connector)),
      bridge_(std::move(bridge)),
      on_message_(std::move(on_message)),
      timings_(timings),
      strand_(asio::make_strand(Runtime::current().executor())),
      queue_(std::make_shared<OutboundQueue>(strand_, limits.outbound_bytes)),
      inbox_(std::make_shared<Inbox>(queue_)) {}

BackendLink::~BackendLink() { queue_->close(); }

void BackendLink::stop() { inbox_->push(Delivery{ev::Stop{}, nullptr, nullptr}); }

Task<void> BackendLink::run() {
  if (std::exchange(taken_, true)) {
    spdlog::error("❌ Gateway WebSocket loop started twice");
    co_return;
  }
  auto driving = drive();
  co_await run_on_strand(strand_, std::move(driving));
}

// The loop's own state beside the machine, and the actions performed. Strand only.
struct BackendLink::Driver {
  BackendLink& link;
  LinkMachine machine;
  asio::any_io_executor ex;
  std::map<std::uint64_t, std::shared_ptr<asio::cancellation_signal>> attempts;
  std::map<std::uint64_t, std::shared_ptr<LinkConnection>> opened;  // taken, not yet read
  std::uint64_t current_id = 0;
  std::shared_ptr<LinkConnection> current;
  std::shared_ptr<Gate> current_gate;
  link::Time armed = link::kNever;
  bool finished = false;

  void step(LinkEvent event, std::deque<LinkAction>& todo) {
    for (auto& a : machine.on(std::move(event), link::Clock::now())) todo.push_back(std::move(a));
  }

  bool holds(std::uint64_t connection) const { return current && current_id == connection; }

  // Performs one action; awaited ones (the bridge, the message handling) are awaited here.
  Task<void> perform(LinkAction& action, std::deque<LinkAction>& todo) {
    if (auto* a = std::get_if<act::Connect>(&action)) {
      auto cancel = std::make_shared<asio::cancellation_signal>();
      attempts[a->connection] = cancel;
      // The completion holds the signal: it must outlive the attempt, which may end after the loop
      // has let go of it.
      asio::co_spawn(ex, attempt(link.connector_, std::move(a->address), a->connection, link.inbox_),
                     asio::bind_cancellation_slot(cancel->slot(), [cancel](std::exception_ptr) {}));
    } else if (auto* a = std::get_if<act::AbandonConnect>(&action)) {
      if (auto it = attempts.find(a->connection); it != attempts.end()) {
        it->second->emit(asio::cancellation_type::terminal);
        attempts.erase(it);
      }
    } else if (auto* a = std::get_if<act::Read>(&action)) {
      if (auto it = opened.find(a->connection); it != opened.end()) {
        current_id = a->connection;
        current = std::move(it->second);
        opened.erase(it);
        current_gate = std::make_shared<Gate>(link.strand_);
        asio::co_spawn(ex, read_frames(current, current_id, current_gate, link.inbox_), asio::detached);
      }
    } else if (auto* a = std::get_if<act::WriteText>(&action)) {
      auto done = written_to(link.inbox_, a->connection, a->write);
      if (holds(a->connection))
        current->write_text(std::move(a->text), std::move(done));
      else
        done(fail("WebSocket closed"));
    } else if (auto* a = std::get_if<act::WritePing>(&action)) {
      auto done = written_to(link.inbox_, a->connection, a->write);
      if (holds(a->connection))
        current->write_ping(std::move(done));
      else
        done(fail("WebSocket closed"));
    } else if (auto* a = std::get_if<act::CloseConnection>(&action)) {
      if (auto it = opened.find(a->connection); it != opened.end()) {
        it->second->close();
        opened.erase(it);
      }
      if (holds(a->connection)) {
        current->close();
        current_gate->shut();
        current.reset();
        current_gate.reset();
      }
    } else if (std::holds_alternative<act::BridgeConnected>(action)) {
      if (link.bridge_) link.bridge_->set_gateway_connected();
    } else if (auto* a = std::get_if<act::MarkDisconnected>(&action)) {
      if (link.bridge_) co_await link.bridge_->mark_gateway_disconnected(std::move(a->reason));
      step(ev::BridgeDone{}, todo);
    } else if (auto* a = std::get_if<act::Deliver>(&action)) {
      if (link.bridge_) co_await link.bridge_->handle_gateway_message(a->message);
      if (link.on_message_) link.on_message_(a->message);
    } else if (auto* a = std::get_if<act::Release>(&action)) {
      link.queue_->release(a->cost);
    } else if (auto* a = std::get_if<act::Requeue>(&action)) {
      link.queue_->push_front(std::move(a->items));
    } else if (auto* a = std::get_if<act::ArmTimer>(&action)) {
      armed = a->at;
    } else if (std::holds_alternative<act::Finish>(action)) {
      finished = true;
    }
  }

  void wind_up() {
    // Whatever is still queued goes with the link; later senders hear that it is gone.
    link.queue_->close();
    for (auto& [id, cancel] : attempts) cancel->emit(asio::cancellation_type::terminal);
    for (auto& [id, conn] : opened) conn->close();
    if (current) current->close();
    if (current_gate) current_gate->shut();
  }
};

Task<void> BackendLink::drive() {
  asio::any_io_executor ex = co_await asio::this_coro::executor;
  Driver driver{*this, LinkMachine(gateway_url_, user_id_, device_id_, token_, timings_), ex};
  // A stop that came before the loop started is already waiting, ahead of the start.
  inbox_->push(Delivery{ev::Start{}, nullptr, nullptr});
  while (!driver.finished) {
    Delivery d = co_await inbox_->next(driver.machine.wants_outbound(), driver.armed);
    if (auto* o = std::get_if<ev::Opened>(&d.event)) {
      driver.attempts.erase(o->connection);
      driver.opened[o->connection] = std::move(d.opened);
    } else if (auto* f = std::get_if<ev::OpenFailed>(&d.event)) {
      driver.attempts.erase(f->connection);
    }
    std::deque<LinkAction> todo;
    driver.step(std::move(d.event), todo);
    while (!todo.empty()) {
      LinkAction action = std::move(todo.front());
      todo.pop_front();
      auto performing = driver.perform(action, todo);
      co_await std::move(performing);
    }
    if (d.gate) d.gate->open();
  }
  driver.wind_up();
}

}  // namespace brontal::websocket
