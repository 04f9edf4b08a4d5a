#include "worker_bridge/node_bridge.hpp"

#include <spdlog/spdlog.h>

#include "common/clock.hpp"
#include "common/strand_wait.hpp"
#include "common/strings.hpp"
#include "core/paths.hpp"
#include "net/websocket.hpp"
#include "worker_bridge/node_frames.hpp"
#include "worker_bridge/node_session.hpp"
#include "openclaw/gateway_protocol.hpp"

namespace brontal::worker_bridge {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Self = std::shared_ptr<WorkerNodeBridge>;

namespace {

constexpr const char* kTaskName = "worker node session";

// Peer texts in log lines: no forged line breaks or terminal controls.
std::string peer(std::string_view text) { return escape_control_chars(text); }

}  // namespace

struct WorkerNodeBridge::Impl {
  Impl(const asio::any_io_executor& ex, std::uint64_t device_id, std::string url, std::string token,
       std::weak_ptr<InvokeForwarder> manager, NodeBridgeOptions options)
      : strand(asio::make_strand(ex)),
        url(std::move(url)),
        token(std::move(token)),
        manager(std::move(manager)),
        options(std::move(options)),
        machine(device_id, NodeTimings{this->options.challenge_timeout, this->options.response_timeout,
                                       this->options.ping_interval}),
        notify(strand) {}

  // A clock in the options replaces the wall clock, which lets the staleness rule run on a chosen
  // time. The loop's own deadlines use the steady clock and do not follow it.
  std::uint64_t now_ms() const { return options.clock ? options.clock() : wall_clock_ms(); }

  const Strand strand;
  const std::string url;
  const std::string token;
  const std::weak_ptr<InvokeForwarder> manager;
  const NodeBridgeOptions options;

  // Strand only.
  NodeLinkMachine machine;
  std::shared_ptr<net::WebSocket> link;  // the current attempt's socket, from its opening to its end
  StrandSignal notify;                   // a hello for a waiting loop

  static Task<void> run_loop(Self self);
  static Task<void> hello_here(Self self, json worker);
  static Task<void> suspend_here(Self self, std::string reason, bool for_good);
  static Task<bool> stale_here(Self self);
  static Task<bool> send_here(Self self, std::string method, json params);
};

// Each device id has its own file: id 7 gives worker-node-bridge/openclaw-device-7.json under the
// data directory.
std::filesystem::path worker_identity_path(const std::filesystem::path& data_dir, std::uint64_t device_id) {
  return data_dir / "worker-node-bridge" / ("openclaw-device-" + std::to_string(device_id) + ".json");
}

std::shared_ptr<WorkerNodeBridge> WorkerNodeBridge::create(const asio::any_io_executor& ex, std::uint64_t device_id,
                                                           std::string local_gateway_url,
                                                           std::string local_gateway_token,
                                                           std::weak_ptr<InvokeForwarder> manager,
                                                           NodeBridgeOptions options) {
  return std::shared_ptr<WorkerNodeBridge>(new WorkerNodeBridge(ex, device_id, std::move(local_gateway_url),
                                                                std::move(local_gateway_token), std::move(manager),
                                                                std::move(options)));
}

WorkerNodeBridge::WorkerNodeBridge(const asio::any_io_executor& ex, std::uint64_t device_id, std::string url,
                                   std::string token, std::weak_ptr<InvokeForwarder> manager,
                                   NodeBridgeOptions options)
    : device_id_(device_id),
      identity_path_(worker_identity_path(options.data_dir.empty() ? core::product_data_dir() : options.data_dir,
                                          device_id)),
      impl_(std::make_unique<Impl>(ex, device_id, std::move(url), std::move(token), std::move(manager),
                                   std::move(options))) {}

// Defined here because destroying the unique_ptr needs the complete Impl.
WorkerNodeBridge::~WorkerNodeBridge() = default;

// Like the other public calls, passes a shared_ptr to itself into the strand work, so the session
// outlives the call even if its owner lets go.
Task<void> WorkerNodeBridge::on_hello(json worker) {
  co_await run_on_strand(impl_->strand, Impl::hello_here(shared_from_this(), std::move(worker)));
}

Task<void> WorkerNodeBridge::suspend(std::string reason) {
  co_await run_on_strand(impl_->strand, Impl::suspend_here(shared_from_this(), std::move(reason), false));
}

Task<void> WorkerNodeBridge::retire(std::string reason) {
  co_await run_on_strand(impl_->strand, Impl::suspend_here(shared_from_this(), std::move(reason), true));
}

Task<bool> WorkerNodeBridge::is_stale() {
  co_return co_await run_on_strand(impl_->strand, Impl::stale_here(shared_from_this()));
}

Task<bool> WorkerNodeBridge::send_request(std::string method, json params) {
  co_return co_await run_on_strand(impl_->strand,
                                   Impl::send_here(shared_from_this(), std::move(method), std::move(params)));
}

Task<bool> WorkerNodeBridge::send_node_event(json payload) {
  co_return co_await send_request(openclaw::gateway::kMethodNodeEvent, std::move(payload));
}

// ---------------------------------------------------------------------------------------------
// On the strand

Task<void> WorkerNodeBridge::Impl::hello_here(Self self, json worker) {
  Impl& s = *self->impl_;
  auto effect = s.machine.state().hello(std::move(worker), s.now_ms());
  if (effect.close_link && s.link) s.link->close();
  if (effect.start_loop) spawn_detached(s.strand, run_loop(self), kTaskName);
  s.notify.wake();
  co_return;
}

Task<void> WorkerNodeBridge::Impl::suspend_here(Self self, std::string reason, bool for_good) {
  Impl& s = *self->impl_;
  auto effect = s.machine.state().suspend(for_good);
  if (effect.close_link && s.link) s.link->close();
  if (effect.log) spdlog::info("[worker-bridge] worker {} suspended: {}", self->device_id_, peer(reason));
  if (for_good) s.notify.wake();  // an idle loop ends
  co_return;
}

Task<bool> WorkerNodeBridge::Impl::stale_here(Self self) {
  Impl& s = *self->impl_;
  co_return s.machine.state().is_stale(s.now_ms());
}

Task<bool> WorkerNodeBridge::Impl::send_here(Self self, std::string method, json params) {
  Impl& s = *self->impl_;
  if (!s.machine.state().connected() || !s.link) co_return false;
  co_return s.link->send_text(node_request_text(method, std::move(params)));
}

// The loop: performs what the machine asks, one wait at a time. Hellos and suspensions run on
// this strand between its steps.
Task<void> WorkerNodeBridge::Impl::run_loop(Self self) {
  namespace act = node_action;
  namespace ev = node_event;
  Impl& s = *self->impl_;
  std::vector<NodeAction> actions = s.machine.on(ev::Start{}, Clock::now());
  for (;;) {
    std::optional<NodeEvent> next;
    for (auto& action : actions) {
      if (std::holds_alternative<act::WaitForHello>(action)) {
        // Hellos run on this strand too, so none can slip in between the look and the wait.
        co_await s.notify.wait_until(Clock::time_point::max());
        next = ev::Woken{};
      } else if (std::holds_alternative<act::Connect>(action)) {
        auto opened = co_await net::WebSocket::connect(s.strand.get_inner_executor(), s.url);
        if (opened) {
          s.link = std::move(*opened);
          next = ev::Opened{};
        } else {
          next = ev::OpenFailed{opened.error()};
        }
      } else if (auto* a = std::get_if<act::Read>(&action)) {
        // Named, not a co_await inside a conditional: g++ 12 destroys its result twice.
        std::optional<net::WsMessage> m = net::WsMessage{};
        if (s.link) m = co_await s.link->next_until(a->until);
        if (m)
          next = ev::FrameIn{std::move(*m)};
        else
          next = ev::TimerFired{};
      } else if (auto* a = std::get_if<act::Build>(&action)) {
        auto build = [worker = std::move(a->worker), token = s.token, path = self->identity_path_,
                      nonce = std::move(a->nonce)] { return build_node_connect_frame(worker, token, path, nonce); };
        auto frame = co_await run_blocking(std::move(build));
        if (frame)
          next = ev::Built{openclaw_ws::ConnectFrame{std::move(frame->request_id), std::move(frame->text)}};
        else
          next = ev::Built{fail(frame.error())};
      } else if (auto* a = std::get_if<act::WriteConnect>(&action)) {
        Result<void> sent = fail("WebSocket closed");
        if (s.link) sent = co_await s.link->write_text(std::move(a->text));
        next = ev::Written{std::move(sent)};
      } else if (auto* a = std::get_if<act::Forward>(&action)) {
        if (auto manager = s.manager.lock()) co_await manager->forward_invoke_request(self, std::move(a->payload));
        next = ev::Forwarded{};
      } else if (auto* a = std::get_if<act::Sleep>(&action)) {
        asio::steady_timer wait(s.strand, a->until);  // a hello does not shorten it
        co_await wait.async_wait(asio::as_tuple(asio::use_awaitable));
        next = ev::TimerFired{};
      } else if (std::holds_alternative<act::CloseLink>(action)) {
        if (auto link = std::exchange(s.link, nullptr)) link->close();
      } else if (std::holds_alternative<act::SendPing>(action)) {
        if (s.link) s.link->send_ping();
      }
    }
    if (!next) co_return;  // a retired session's loop ends
    actions = s.machine.on(std::move(*next), Clock::now());
  }
}

}  // namespace brontal::worker_bridge
