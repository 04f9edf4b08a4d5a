/*
 * Runs one worker's node session against the local gateway: connect, shake hands, relay, then
 * retry or wait. Public methods hop onto a strand, where the session state, the current link and
 * the wake-up signal are used without a mutex. A hello supplies the worker description and may
 * start the loop; a suspension closes the link, which ends the attempt under way. NodeSessionState
 * makes the decisions and returns effects, and the code here carries them out. Since the state can
 * change at any await, each stage of an attempt asks it again before going on.
 */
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

// The strand is declared first because the signal is built from it, and members are initialised in
// declaration order.
struct WorkerNodeBridge::Impl {
  Impl(const asio::any_io_executor& ex, std::string url, std::string token, std::weak_ptr<InvokeForwarder> manager,
       NodeBridgeOptions options)
      : strand(asio::make_strand(ex)),
        url(std::move(url)),
        token(std::move(token)),
        manager(std::move(manager)),
        options(std::move(options)),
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
  NodeSessionState state;
  std::shared_ptr<net::WebSocket> link;  // the current attempt's socket, from its opening to its end
  StrandSignal notify;                   // a hello for a waiting loop

  static Task<void> run_loop(Self self);
  static Task<Result<void>> connect_once(Self self, json worker);
  static Task<void> hello_here(Self self, json worker);
  static Task<void> suspend_here(Self self, std::string reason);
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

// The path is worked out from the options before they are moved into impl_. Initialisation follows
// the order of declaration in the class, so identity_path_ has to be declared ahead of impl_.
WorkerNodeBridge::WorkerNodeBridge(const asio::any_io_executor& ex, std::uint64_t device_id, std::string url,
                                   std::string token, std::weak_ptr<InvokeForwarder> manager,
                                   NodeBridgeOptions options)
    : device_id_(device_id),
      identity_path_(worker_identity_path(options.data_dir.empty() ? core::product_data_dir() : options.data_dir,
                                          device_id)),
      impl_(std::make_unique<Impl>(ex, std::move(url), std::move(token), std::move(manager), std::move(options))) {}

// Defined here because destroying the unique_ptr needs the complete Impl.
WorkerNodeBridge::~WorkerNodeBridge() = default;

// Like the other public calls, passes a shared_ptr to itself into the strand work, so the session
// outlives the call even if its owner lets go.
Task<void> WorkerNodeBridge::on_hello(json worker) {
  co_await run_on_strand(impl_->strand, Impl::hello_here(shared_from_this(), std::move(worker)));
}

Task<void> WorkerNodeBridge::suspend(std::string reason) {
  co_await run_on_strand(impl_->strand, Impl::suspend_here(shared_from_this(), std::move(reason)));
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
  auto effect = s.state.hello(std::move(worker), s.now_ms());
  // Closing is enough to end an attempt: its pending read finishes, and the loop then looks at the
  // state again.
  if (effect.close_link && s.link) s.link->close();
  if (effect.start_loop) spawn_detached(s.strand, run_loop(self), kTaskName);
  // Comes after the state update, so a loop parked without a target finds the new one when it
  // wakes.
  s.notify.wake();
  co_return;
}

Task<void> WorkerNodeBridge::Impl::suspend_here(Self self, std::string reason) {
  Impl& s = *self->impl_;
  auto effect = s.state.suspend();
  // The link is closed but left in its slot; the loop clears it once the attempt has returned.
  if (effect.close_link && s.link) s.link->close();
  if (effect.log) spdlog::info("[worker-bridge] worker {} suspended: {}", self->device_id_, peer(reason));
  co_return;
}

Task<bool> WorkerNodeBridge::Impl::stale_here(Self self) {
  Impl& s = *self->impl_;
  co_return s.state.is_stale(s.now_ms());
}

Task<bool> WorkerNodeBridge::Impl::send_here(Self self, std::string method, json params) {
  Impl& s = *self->impl_;
  // The link is stored before the handshake, so its presence alone does not mean that requests may
  // be sent; the state must agree.
  if (!s.state.connected() || !s.link) co_return false;
  co_return s.link->send_text(node_request_text(method, std::move(params)));
}

// The loop has no exit. A session without a target parks at the wait until a hello wakes it, and
// after each attempt the target is read afresh, so the next one uses the latest worker
// description.
Task<void> WorkerNodeBridge::Impl::run_loop(Self self) {
  Impl& s = *self->impl_;
  for (;;) {
    std::optional<json> target = s.state.target();
    if (!target) {
      // Hellos run on this strand too, so none can slip in between the look and the wait.
      co_await s.notify.wait_until(Clock::time_point::max());
      continue;
    }
    Result<void> outcome = co_await connect_once(self, std::move(*target));
    auto effect = s.state.attempt_ended(!outcome);
    // Emptying the slot keeps a later suspend or hello from acting on a finished socket. This also
    // closes the link for the attempts that return early, which do not close it themselves.
    if (auto link = std::exchange(s.link, nullptr)) link->close();
    if (effect.log)
      spdlog::warn("[worker-bridge] local OpenClaw node session for worker {} ended: {}", self->device_id_,
                   peer(outcome.error()));
    // The state chooses the pause before the next attempt; a zero delay goes straight on.
    if (effect.delay > 0ms) co_await sleep_for(effect.delay);
  }
}

Task<Result<void>> WorkerNodeBridge::Impl::connect_once(Self self, json worker) {
  Impl& s = *self->impl_;
  auto opened = co_await net::WebSocket::connect(s.strand.get_inner_executor(), s.url);
  if (!opened) co_return fail("connect failed: " + opened.error());
  std::shared_ptr<net::WebSocket> link = std::move(*opened);
  // Published before the handshake so that a suspension can close the socket while the attempt
  // waits for a message. During the connect itself there is nothing to close, hence the check that
  // follows.
  s.link = link;
  // Suspended while the socket was being opened: the attempt ends here, quietly.
  if (!s.state.socket_opened()) co_return Result<void>{};

  NodeHandshake handshake;
  std::string nonce;
  // The deadline is fixed once, before the loop, so unrelated messages cannot stretch the wait. An
  // empty step means the message was not the challenge; otherwise the step holds the nonce or an
  // error.
  for (auto deadline = Clock::now() + s.options.challenge_timeout;;) {
    auto m = co_await link->next_until(deadline);
    if (!m) co_return fail(NodeHandshake::challenge_timeout());
    auto step = handshake.challenge_message(*m);
    if (!step) continue;
    if (!*step) co_return fail(step->error());
    nonce = std::move(**step);
    break;
  }

  // The closure takes copies, so the blocking job shares nothing with the strand; the worker
  // description is also needed later for the log line.
  auto build = [worker, token = s.token, path = self->identity_path_, nonce] {
    return build_node_connect_frame(worker, token, path, nonce);
  };
  auto frame = co_await run_blocking(std::move(build));
  if (!frame) co_return fail(frame.error());
  auto sent = co_await link->write_text(std::move(frame->text));
  if (!sent) co_return fail("failed to send connect frame: " + sent.error());

  // The response has its own time limit, counted from here and not from the challenge. It is
  // matched by the id of the request just sent.
  for (auto deadline = Clock::now() + s.options.response_timeout;;) {
    auto m = co_await link->next_until(deadline);
    if (!m) co_return fail(NodeHandshake::response_timeout());
    auto step = handshake.response_message(*m, frame->request_id);
    if (!step) continue;
    if (!*step) co_return fail(step->error());
    break;
  }
  // Suspended during the handshake: the node must not stay announced beside a later connection.
  if (!s.state.handshake_completed()) co_return Result<void>{};

  spdlog::info("[worker-bridge] connected worker {} to local OpenClaw as {}", self->device_id_,
               peer(worker_display_name(worker)));
  // The timer is shared with the detached ping task, so this function can cancel it when the
  // reading ends while the task still holds it.
  auto ticks = std::make_shared<asio::steady_timer>(s.strand);
  spawn_detached(s.strand, net::keep_pinging(link, ticks, s.options.ping_interval), kTaskName);

  Result<void> outcome;
  for (;;) {
    // Reads without a deadline, so a quiet connection stays open until the peer, a suspension or a
    // failure ends it.
    NodeLinkStep step = read_node_link_message(co_await link->next());
    if (auto* invoke = std::get_if<InvokeRequest>(&step)) {
      // Awaited, so the next message is read only after this request was forwarded or refused. If
      // the manager is gone the request is dropped.
      if (auto manager = s.manager.lock()) co_await manager->forward_invoke_request(self, std::move(invoke->payload));
      continue;
    }
    if (auto* end = std::get_if<ConnectionEnd>(&step)) {
      outcome = std::move(end->outcome);
      break;
    }
  }
  // Whatever ended the reading ends the connection and its pings.
  ticks->cancel();
  link->close();
  co_return outcome;
}

}  // namespace brontal::worker_bridge
